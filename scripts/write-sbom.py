#!/usr/bin/env python3
"""Writes the release's software bill of materials (SPDX 2.3, JSON).

    write-sbom.py OUT.spdx.json MAP LICENCES VERSION CREATED NAMESPACE EXE MSI ZIP TOOL...

MAP is the linker's map file of the link that made EXE; every file outside
the build tree that put code into the exe's .text is one package, with the
Debian package that installed it, that package's version and the licence
LICENCES gives it (packaging/sbom-licences.tsv). The exe, the package and
the zip are the tool's packages; each TOOL (a program's path) is a build
tool, named by the Debian package that installed it. CREATED is the
creation time (the release commit's, as UTC seconds), so that one commit
gives one SBOM, byte for byte. Ends with 1, writing nothing, when a linked
file has no Debian package or no licence.
"""

import fnmatch
import hashlib
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debian_origin  # noqa: E402
import link_map  # noqa: E402

TOOL_ID = "SPDXRef-Package-kuvoproxy"


def sha256(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def spdx_id(kind, name):
    return f"SPDXRef-{kind}-" + re.sub(r"[^A-Za-z0-9.]", "-", name.replace("++", "xx"))


def read_licences(path):
    rows = []
    with open(path, encoding="utf-8") as table:
        for line in table:
            if line.strip() and not line.startswith("#"):
                package, pattern, expression = line.rstrip("\n").split("\t")
                rows.append((package, pattern, expression))
    return rows


def licence_of(rows, package, name):
    for row_package, pattern, expression in rows:
        if row_package == package and fnmatch.fnmatchcase(name, pattern):
            return expression
    return None


def licence_text(package, name):
    """The text of the copyright file's "License: NAME" paragraph, or None."""
    try:
        with open(f"/usr/share/doc/{package}/copyright", encoding="utf-8") as copyright_file:
            paragraphs = copyright_file.read().split("\n\n")
    except OSError:
        return None
    for paragraph in paragraphs:
        lines = paragraph.strip("\n").split("\n")
        for index, line in enumerate(lines):
            if line.strip() == f"License: {name}":
                text = [body[1:] for body in lines[index + 1:] if body.startswith(" ")]
                if text:
                    return "\n".join("" if body == "." else body for body in text)
    return None


def no_assertion(package):
    package.update(downloadLocation="NOASSERTION", filesAnalyzed=False,
                   licenseConcluded="NOASSERTION", licenseDeclared="NOASSERTION",
                   copyrightText="NOASSERTION")
    return package


def debian_package(spdxid, name, path, purpose):
    """The SPDX package of a file that a Debian package installed, or an error."""
    owner = debian_origin.owning_package(path)
    details = owner and debian_origin.package_details(owner)
    if not details:
        return None, f"{path} comes from no installed Debian package"
    version, architecture, source = details
    package = no_assertion({
        "SPDXID": spdxid, "name": name, "versionInfo": version,
        "supplier": "Organization: Debian", "packageFileName": os.path.normpath(path),
        "checksums": [{"algorithm": "SHA256", "checksumValue": sha256(path)}],
        "primaryPackagePurpose": purpose,
        "summary": f"{name} of the Debian package {owner} {version} (source {source})",
        "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                          "referenceLocator": debian_origin.purl(owner, version, architecture)}],
    })
    return (package, owner), None


def main(argv):
    if len(argv) < 11:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    out, map_path, licences_path, version, created, namespace, exe, msi, zip_path = argv[1:10]
    tools = argv[10:]
    with open(map_path, encoding="utf-8", errors="replace") as map_file:
        inputs = link_map.code_inputs(map_file.read())
    if not inputs:
        print(f"write-sbom: {map_path} shows no code linked", file=sys.stderr)
        return 1
    licences = read_licences(licences_path)
    errors = []
    packages = []
    relationships = []
    extracted = {}

    tool = no_assertion({"SPDXID": TOOL_ID, "name": "kuvoproxy", "versionInfo": version,
                         "supplier": "Organization: Obrin", "packageFileName": "kuvoproxy.exe",
                         "checksums": [{"algorithm": "SHA256", "checksumValue": sha256(exe)}],
                         "primaryPackagePurpose": "APPLICATION",
                         "summary": "QEZ HRN kuvoproxy, the Windows x86-64 console tool"})
    packages.append(tool)
    relationships.append(("SPDXRef-DOCUMENT", "DESCRIBES", TOOL_ID))
    for path, purpose in ((msi, "INSTALL"), (zip_path, "ARCHIVE")):
        name = os.path.basename(path)
        spdxid = spdx_id("Package", name)
        packages.append(no_assertion({
            "SPDXID": spdxid, "name": name, "versionInfo": version,
            "supplier": "Organization: Obrin", "packageFileName": name,
            "checksums": [{"algorithm": "SHA256", "checksumValue": sha256(path)}],
            "primaryPackagePurpose": purpose}))
        relationships.append(("SPDXRef-DOCUMENT", "DESCRIBES", spdxid))
        relationships.append((spdxid, "CONTAINS", TOOL_ID))

    # Files of the build tree (the project's own objects and archives) are
    # the tool's; everything else came from the system.
    for path in sorted(p for p in inputs if os.path.isabs(p)):
        name = os.path.basename(path)
        found, error = debian_package(spdx_id("Linked", name), name, path, "LIBRARY")
        if error:
            errors.append(error)
            continue
        package, owner = found
        expression = licence_of(licences, owner, name)
        if expression is None:
            errors.append(f"no licence for {name} of {owner} in {licences_path}")
            continue
        for reference in re.findall(r"LicenseRef-[A-Za-z0-9.-]+", expression):
            text = licence_text(owner, reference[len("LicenseRef-"):])
            if text is None:
                errors.append(f"{reference}: no such licence text in {owner}'s copyright file")
            extracted.setdefault(reference, (text, owner))
        package["licenseConcluded"] = package["licenseDeclared"] = expression
        package["comment"] = f"{inputs[path]} bytes of code in the exe's .text"
        packages.append(package)
        relationships.append((package["SPDXID"], "STATIC_LINK", TOOL_ID))

    for program in tools:
        name = os.path.basename(program)
        found, error = debian_package(spdx_id("BuildTool", name), name, program, "APPLICATION")
        if error:
            errors.append(error)
            continue
        packages.append(found[0])
        relationships.append((found[0]["SPDXID"], "BUILD_TOOL_OF", TOOL_ID))

    if errors:
        for error in errors:
            print(f"write-sbom: {error}", file=sys.stderr)
        return 1
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"kuvoproxy-{version}-win64",
        "documentNamespace": namespace,
        "creationInfo": {
            "created": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(created))),
            "creators": ["Organization: Obrin", "Tool: kuvoproxy-write-sbom"],
            "comment": "The linked packages are the files the linker's map of this build "
                       "shows putting code into kuvoproxy.exe.",
        },
        "packages": packages,
        "relationships": [{"spdxElementId": a, "relationshipType": kind,
                           "relatedSpdxElement": b} for a, kind, b in relationships],
    }
    if extracted:
        document["hasExtractedLicensingInfos"] = [
            {"licenseId": reference, "extractedText": text,
             "comment": f"From /usr/share/doc/{owner}/copyright"}
            for reference, (text, owner) in sorted(extracted.items())]
    with open(out, "w", encoding="utf-8") as target:
        json.dump(document, target, indent=2, ensure_ascii=False)
        target.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
