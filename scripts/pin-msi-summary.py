#!/usr/bin/env python3
"""Pins what wixl and msibuild leave to the moment of the build in a
Windows Installer package's summary information, so that one commit gives
one package, byte for byte: the package code (PID_REVNUMBER) and the
creation and last-saved times (PID_CREATE_DTM, PID_LASTSAVE_DTM).

    pin-msi-summary.py PACKAGE.msi {PACKAGE-CODE} UNIX-SECONDS

The stream is rewritten in place at its own size; nothing else changes.
"""
import struct
import sys

import olefile

PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM = 9, 12, 13
VT_LPSTR, VT_FILETIME = 0x1E, 0x40
STREAM = "\x05SummaryInformation"


def main():
    path, code, seconds = sys.argv[1], sys.argv[2].encode("ascii"), int(sys.argv[3])
    if len(code) != 38 or not code.startswith(b"{") or not code.endswith(b"}"):
        sys.exit(f"pin-msi-summary: not a braced GUID: {sys.argv[2]}")
    filetime = (seconds + 11644473600) * 10_000_000
    ole = olefile.OleFileIO(path, write_mode=True)
    data = bytearray(ole.openstream(STREAM).read())
    # Property set header (28 bytes), one FMTID and offset, then the section:
    # its size, its count, and (id, offset) pairs from the section's start.
    (section,) = struct.unpack_from("<I", data, 44)
    _, count = struct.unpack_from("<II", data, section)
    pinned = set()
    for i in range(count):
        pid, offset = struct.unpack_from("<II", data, section + 8 + 8 * i)
        at = section + offset
        (vtype,) = struct.unpack_from("<I", data, at)
        if pid == PID_REVNUMBER and vtype == VT_LPSTR:
            (length,) = struct.unpack_from("<I", data, at + 4)
            if length != len(code) + 1:
                sys.exit(f"pin-msi-summary: the package code holds {length} bytes")
            data[at + 8 : at + 8 + len(code)] = code
            pinned.add(pid)
        elif pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM) and vtype == VT_FILETIME:
            struct.pack_into("<Q", data, at + 4, filetime)
            pinned.add(pid)
    if pinned != {PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM}:
        sys.exit(f"pin-msi-summary: found only properties {sorted(pinned)}")
    ole.write_stream(STREAM, bytes(data))
    ole.close()


if __name__ == "__main__":
    main()
