"""Which installed Debian package a file comes from, and that package's details."""

import os
import subprocess


def owning_package(path):
    """The package that installed `path` (dpkg -S), or None.

    The link names files through `..` (`.../12-posix/../../../../x86_64-w64-mingw32/lib`):
    the path is asked for as normalised, then with its links resolved.
    """
    for candidate in dict.fromkeys((os.path.normpath(path), os.path.realpath(path))):
        found = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True,
                               check=False)
        if found.returncode != 0:
            continue
        for line in found.stdout.splitlines():
            packages, _, owned = line.partition(": ")
            if owned == candidate and "," not in packages and not packages.startswith("diversion"):
                return packages.split(":")[0]
    return None


def package_details(package):
    """(version, architecture, source package) of an installed package, or None."""
    found = subprocess.run(["dpkg-query", "-W", "-f", "${Version}\t${Architecture}\t${source:Package}",
                            package], capture_output=True, text=True, check=False)
    fields = found.stdout.split("\t")
    if found.returncode != 0 or len(fields) != 3 or not fields[0]:
        return None
    return fields[0], fields[1], fields[2]


def purl(package, version, architecture):
    """The package URL by which scanners know a Debian 12 binary package."""
    def quoted(text):
        return "".join(c if c.isalnum() or c in ".-_~" else "%%%02X" % ord(c) for c in text)
    return (f"pkg:deb/debian/{quoted(package)}@{quoted(version)}"
            f"?arch={quoted(architecture)}&distro=debian-12")
