#!/usr/bin/env python3
"""Checks a release's WinGet manifests against WinGet's published schemas
(tests/winget/, offline) and against the package they install.

    winget_check.py WINGET-DIR PACKAGE.msi

- the folder holds exactly a version, an installer and a default locale
  manifest, each valid against the schema of its type and ManifestVersion;
- they name one PackageIdentifier and PackageVersion, the package's own
  ProductVersion, and the version manifest's DefaultLocale is the locale's;
- the installer is that .msi: its URL ends with its name, its SHA-256 is the
  file's, and the ProductCode and the UpgradeCode (and display version) are
  the ones in its Property table, read with msitools.
"""

import glob
import hashlib
import json
import os
import subprocess
import sys

import jsonschema
import yaml

SCHEMAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "winget")


def msi_properties(package):
    table = subprocess.run(["msiinfo", "export", package, "Property"], capture_output=True,
                           text=True, check=True).stdout
    rows = (line.rstrip("\r").split("\t") for line in table.splitlines()[3:])
    return {row[0]: row[1] for row in rows if len(row) == 2}


def check(folder, package):
    faults = []
    manifests = {}
    for path in sorted(glob.glob(os.path.join(folder, "*"))):
        with open(path, encoding="utf-8") as source:
            manifest = yaml.safe_load(source)
        kind = manifest.get("ManifestType") if isinstance(manifest, dict) else None
        if kind in manifests:
            faults.append(f"two {kind} manifests")
        manifests[kind] = manifest
        schema_path = os.path.join(SCHEMAS, f"manifest.{kind}.{manifest.get('ManifestVersion')}.json"
                                   if kind else "none")
        if not os.path.isfile(schema_path):
            faults.append(f"{os.path.basename(path)}: no published schema for its type and version")
            continue
        with open(schema_path, encoding="utf-8") as schema_file:
            schema = json.load(schema_file)
        validator = jsonschema.Draft7Validator(schema, format_checker=jsonschema.FormatChecker())
        for error in sorted(validator.iter_errors(manifest), key=str):
            where = "/".join(str(p) for p in error.absolute_path) or "(top)"
            faults.append(f"{os.path.basename(path)}: {where}: {error.message}")
    if sorted(manifests, key=str) != ["defaultLocale", "installer", "version"]:
        return faults + [f"the manifests are {sorted(manifests, key=str)}, not version, installer and defaultLocale"]

    properties = msi_properties(package)
    version, locale, installer = (manifests[k] for k in ("version", "defaultLocale", "installer"))
    for kind, manifest in manifests.items():
        if manifest.get("PackageVersion") != properties.get("ProductVersion"):
            faults.append(f"{kind}: PackageVersion {manifest.get('PackageVersion')}, the package's"
                          f" {properties.get('ProductVersion')}")
        if manifest.get("PackageIdentifier") != version.get("PackageIdentifier"):
            faults.append(f"{kind}: another PackageIdentifier")
    if version.get("DefaultLocale") != locale.get("PackageLocale"):
        faults.append("the default locale manifest is not of the DefaultLocale")
    with open(package, "rb") as data:
        digest = hashlib.sha256(data.read()).hexdigest()
    installers = installer.get("Installers") or [{}]
    entries = installer.get("AppsAndFeaturesEntries") or [{}]
    expected = [
        ("InstallerUrl's file", os.path.basename(installers[0].get("InstallerUrl", "")),
         os.path.basename(package)),
        ("InstallerSha256", str(installers[0].get("InstallerSha256", "")).lower(), digest),
        ("InstallerType", installer.get("InstallerType"), "msi"),
        ("ProductCode", installer.get("ProductCode"), properties.get("ProductCode")),
        ("the entry's ProductCode", entries[0].get("ProductCode"), properties.get("ProductCode")),
        ("the entry's UpgradeCode", entries[0].get("UpgradeCode"), properties.get("UpgradeCode")),
        ("the entry's DisplayVersion", entries[0].get("DisplayVersion"),
         properties.get("ProductVersion")),
    ]
    for name, found, wanted in expected:
        if found != wanted or not wanted:
            faults.append(f"installer: {name} is {found}, the package's {wanted}")
    return faults


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    faults = check(argv[1], argv[2])
    for fault in faults:
        print(f"winget check: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
