#!/usr/bin/env python3
"""Checks a release's bill of materials against the link it describes.

    sbom_check.py SBOM.spdx.json LINK.map DIST

- every file outside the build tree that the map shows putting code into the
  exe is a package linked statically into the tool (STATIC_LINK), and no other
  package is: the same files, by path;
- each of them names the Debian package that installed that file (its purl),
  that package's version as installed, the file's SHA-256, and a licence;
- each build tool names its program's Debian package and version;
- the tool's package has the exe's SHA-256, the package's and the zip's theirs
  (the files in DIST), and both contain the tool.
The SPDX project's validator checks the document's form; this checks what it says.
"""

import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import debian_origin  # noqa: E402
import link_map  # noqa: E402


def sha256(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def checksum(package):
    values = [c["checksumValue"] for c in package.get("checksums", []) if c["algorithm"] == "SHA256"]
    return values[0] if len(values) == 1 else None


def check(document, inputs, dist):
    faults = []
    packages = {p["SPDXID"]: p for p in document["packages"]}
    related = {}
    for relation in document.get("relationships", []):
        related.setdefault(relation["relationshipType"], []).append(
            (relation["spdxElementId"], relation["relatedSpdxElement"]))
    tool = [b for a, b in related.get("DESCRIBES", []) if packages.get(b, {}).get("name") == "kuvoproxy"]
    if len(tool) != 1:
        return ["no single package kuvoproxy that the document describes"]
    tool = tool[0]
    if checksum(packages[tool]) != sha256(os.path.join(dist, "kuvoproxy.exe")):
        faults.append("the tool's SHA-256 is not kuvoproxy.exe's")
    containers = [a for a, b in related.get("CONTAINS", []) if b == tool and a in packages]
    names = []
    for container in containers:
        name = packages[container].get("packageFileName", "")
        names.append(name)
        path = os.path.join(dist, name)
        if not os.path.isfile(path):
            faults.append(f"{name}, which contains the tool, is not in {dist}")
        elif checksum(packages[container]) != sha256(path):
            faults.append(f"the SHA-256 of {name} is not the file's")
    if sorted(os.path.splitext(n)[1] for n in names) != [".msi", ".zip"]:
        faults.append(f"the tool is contained in {names}, not in one .msi and one .zip")

    linked = {a for a, b in related.get("STATIC_LINK", []) if b == tool}
    built_by = {a for a, b in related.get("BUILD_TOOL_OF", []) if b == tool}
    for spdxid in sorted(set(packages) - linked - built_by - set(containers) - {tool}):
        faults.append(f"{spdxid} is neither linked, a build tool nor a container of the tool")
    expected = {os.path.normpath(p) for p in inputs if os.path.isabs(p)}
    named = {}
    for spdxid in sorted(linked):
        if spdxid not in packages:
            faults.append(f"{spdxid} is linked but not a package")
            continue
        named[packages[spdxid].get("packageFileName")] = spdxid
    for path in sorted(expected - set(named)):
        faults.append(f"{path} put code into the exe but is no linked package")
    for path in sorted(set(named) - expected):
        faults.append(f"{path} is a linked package but put no code into the exe")
    for path, spdxid in sorted((p, s) for p, s in named.items() if p in expected):
        package = packages[spdxid]
        if package.get("name") != os.path.basename(path):
            faults.append(f"{spdxid} is named {package.get('name')}, not {os.path.basename(path)}")
        if checksum(package) != sha256(path):
            faults.append(f"{spdxid}: the SHA-256 is not {path}'s")
        if package.get("licenseConcluded") in (None, "", "NOASSERTION", "NONE"):
            faults.append(f"{spdxid} has no licence")
        faults += origin_faults(spdxid, package, path)
    for spdxid in sorted(built_by & set(packages)):
        faults += origin_faults(spdxid, packages[spdxid], packages[spdxid].get("packageFileName", ""))
    return faults


def origin_faults(spdxid, package, path):
    """The package's Debian package and version against what dpkg says of the file."""
    owner = debian_origin.owning_package(path)
    details = owner and debian_origin.package_details(owner)
    if not details:
        return [f"{spdxid}: {path} comes from no installed Debian package"]
    version, architecture, _ = details
    locators = [r["referenceLocator"] for r in package.get("externalRefs", [])
                if r.get("referenceType") == "purl"]
    faults = []
    if package.get("versionInfo") != version:
        faults.append(f"{spdxid}: version {package.get('versionInfo')}, installed {version}")
    if locators != [debian_origin.purl(owner, version, architecture)]:
        faults.append(f"{spdxid}: purl {locators}, not of {owner} {version}")
    return faults


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as sbom:
        document = json.load(sbom)
    with open(argv[2], encoding="utf-8", errors="replace") as map_file:
        inputs = link_map.code_inputs(map_file.read())
    if not inputs:
        print(f"sbom check: {argv[2]} shows no code linked")
        return 1
    faults = check(document, inputs, argv[3])
    for fault in faults:
        print(f"sbom check: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
