#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def utf16(*texts):
    return b"".join(t.encode("utf-16-le") + b"\0\0" for t in texts)


def command_line(count, browser, *texts):
    return bytes([count, browser]) + utf16(*texts)


def value(present, reg_type, data):
    return bytes([1 if present else 0, reg_type]) + struct.pack("<H", len(data)) + data


def sz(text):
    return text.encode("utf-16-le") + b"\0\0"


def view(key_absent, values):
    return bytes([1 if key_absent else 0]) + b"".join(values)


# The DSC resource: the operation (0 get, 1 export, 2 test, 3 set, 4 set
# -whatif), the machine (0 empty, 1 manual with a password, 2 auto with one
# in the script's query, 3 the first with the service running), then members
# as (property index, kind, text); kinds 22, 10, 23 are manual, direct, auto.
def dsc(operation, machine, *members):
    out = bytes([operation | machine << 3])
    for name, kind, text in members:
        out += bytes([name, kind, len(text)]) + text.encode("latin-1")
    return out


CONFIG_TYPE, PROXY_URL, PROXY_BYPASS, AUTOSCRIPT, RESTART, TEST_URL, OTHER_VALUES, UNSHOWN = range(8)
MANUAL, DIRECT, AUTO = 22, 10, 23
SECURE_USER, SECURE_QUERY, SECRET_WHOLE, SECRET_ARRAY, SECRET_OBJECT = 2, 4, 5, 7, 8
ABSENT = value(False, 0, b"")
SEEDS = {
    "dsc_resource_fuzzer": {
        "set_manual": dsc(3, 0, (CONFIG_TYPE, MANUAL, ""), (PROXY_URL, SECURE_USER, "proxy:8080"),
                          (PROXY_BYPASS, 0, "*.corp"), (TEST_URL, SECURE_QUERY, "health")),
        "test_stored": dsc(2, 1, (CONFIG_TYPE, MANUAL, ""), (PROXY_URL, 1, "proxy:8080")),
        "get_running": dsc(0, 3),
        "export_stored": dsc(1, 1),
        "export_other_values": dsc(1, 2),
        "what_if_direct": dsc(4, 3, (CONFIG_TYPE, DIRECT, "")),
        "set_auto": dsc(3, 2, (CONFIG_TYPE, AUTO, ""), (AUTOSCRIPT, SECURE_QUERY, "pac/p.pac")),
        "secrets_where_none_is_taken": dsc(2, 0, (CONFIG_TYPE, SECRET_WHOLE, ""), (RESTART, SECRET_WHOLE, ""),
                                           (OTHER_VALUES, SECRET_OBJECT, ""), (UNSHOWN, SECRET_ARRAY, "")),
        "name_with_a_password": dsc(3, 0, (CONFIG_TYPE, DIRECT, ""), (0xF0, 0, "h:1")),
        "raw": bytes([0x80 | 3]) + b'{"configType":"direct","restartService":false}',
    },
    "command_line_fuzzer": {
        "manual": command_line(6, 0, "manual", "http://proxy:8080", "-bypass", "*.corp", "-r"),
        "auto": command_line(2, 0, "au", "http://h/p.pac"),
        "direct": command_line(1, 0, "d"),
        "view_r": command_line(2, 0, "view", "-RESTART"),
        "useie_script": command_line(1, 4, "useie", *[""] * 11, "http://h/w.pac", "p:1", "*.b"),
        "useie_manual": command_line(3, 8 | 16, "u", "-b", "cli", *[""] * 9, "", "p:1", "*.b"),
        "useie_fails": command_line(1, 1, "useie"),
        "long_url": command_line(2, 0, "manual", "x" * 260),
        "url_259": command_line(4, 0, "manual", "x" * 259, "-b", "y" * 260),
        "script_259": command_line(3, 0, "auto", "s" * 259, "-r"),
        "useie_259": command_line(1, 8 | 16, "useie", *[""] * 11, "", "p" * 259, "b" * 260),
        "unknown": command_line(2, 0, "bogus", "-r"),
    },
    "view_fuzzer": {
        "manual": view(False, [value(True, 4, b"\1\0\0\0"), value(True, 1, sz("http://p:8080")),
                               value(True, 1, sz("manual")), value(True, 1, sz("*.corp")),
                               ABSENT, ABSENT]),
        "auto": view(False, [value(True, 4, b"\1\0\0\0"), ABSENT, value(True, 1, sz("auto")),
                             ABSENT, value(True, 1, sz("http://h/w.pac")), ABSENT]),
        "direct": view(False, [value(True, 4, b"\1"), ABSENT, value(True, 1, sz("d")),
                               ABSENT, ABSENT, ABSENT]),
        "unterminated": view(False, [value(True, 4, b"\1\0\0\0"), value(True, 1, ("u" * 260).encode("utf-16-le")),
                                     value(True, 1, sz("MAN")), ABSENT, ABSENT, ABSENT]),
        "absent": view(True, []),
    },
    "password_mask_fuzzer": {
        "separators": bytes([0]) + "user:S3C;RET,x y\tz\0host:8080".encode("utf-16-le"),
        "url_chars": bytes([1]) + "u:S3C/R?E#T\0host".encode("utf-16-le"),
        "list": bytes([2]) + "u:S3C@h1:1;https=u2:p@h2\0h3:3".encode("utf-16-le"),
        "no_scheme": bytes([3]) + "S3CRET\0host".encode("utf-16-le"),
        "one_slash": bytes([4]) + "S3CRET\0host".encode("utf-16-le"),
        "scheme_chars": bytes([5]) + "p\u00e4ss\0h\u00f6st".encode("utf-16-le"),
        "long": bytes([0]) + ("p" * 240 + "\0" + "h" * 12).encode("utf-16-le"),
    },
}

for target, seeds in SEEDS.items():
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
