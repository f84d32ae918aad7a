#!/usr/bin/env python3
"""Writes the WinGet manifests of a release (version, installer, default
locale: the folder `winget install --manifest` takes).

    write-winget.py OUT-DIR PACKAGE.msi INSTALLER-URL DOCS-URL

The version, the product and upgrade codes, the publisher and the name are
read from the package's own Property table (msitools' msiinfo), its SHA-256
from its bytes, so the manifests always describe the package beside them.
"""

import hashlib
import json
import os
import subprocess
import sys

IDENTIFIER = "Obrin.KUVOProxy"
MANIFEST_VERSION = "1.28.0"
LOCALE = "en-US"


def msi_properties(package):
    table = subprocess.run(["msiinfo", "export", package, "Property"], capture_output=True,
                           text=True, check=True).stdout
    rows = (line.rstrip("\r").split("\t") for line in table.splitlines()[3:])
    return {row[0]: row[1] for row in rows if len(row) == 2}


def text(value):
    """A YAML scalar: a JSON string is a double-quoted YAML one."""
    return json.dumps(value)


def write(folder, name, kind, lines):
    header = [f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind}."
              f"{MANIFEST_VERSION}.schema.json", ""]
    footer = [f"ManifestType: {'defaultLocale' if kind == 'defaultLocale' else kind}",
              f"ManifestVersion: {MANIFEST_VERSION}", ""]
    with open(os.path.join(folder, name), "w", encoding="utf-8", newline="\n") as target:
        target.write("\n".join(header + lines + footer))


def main(argv):
    if len(argv) != 5:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    folder, package, installer_url, docs_url = argv[1:]
    properties = msi_properties(package)
    try:
        version = properties["ProductVersion"]
        product_code, upgrade_code = properties["ProductCode"], properties["UpgradeCode"]
        publisher, name = properties["Manufacturer"], properties["ProductName"]
    except KeyError as missing:
        print(f"write-winget: {package} has no {missing} property", file=sys.stderr)
        return 1
    with open(package, "rb") as data:
        digest = hashlib.sha256(data.read()).hexdigest().upper()
    os.makedirs(folder, exist_ok=True)
    ident = [f"PackageIdentifier: {IDENTIFIER}", f"PackageVersion: {text(version)}"]
    write(folder, f"{IDENTIFIER}.yaml", "version", ident + [f"DefaultLocale: {LOCALE}"])
    write(folder, f"{IDENTIFIER}.installer.yaml", "installer", ident + [
        "MinimumOSVersion: 6.2.9200.0",
        "InstallerType: msi",
        "Scope: machine",
        "InstallModes:",
        "- silent",
        "- silentWithProgress",
        "UpgradeBehavior: install",
        "ElevationRequirement: elevationRequired",
        "Commands:",
        "- kuvoproxy",
        f"ProductCode: {text(product_code)}",
        "AppsAndFeaturesEntries:",
        f"- DisplayName: {text(name)}",
        f"  Publisher: {text(publisher)}",
        f"  DisplayVersion: {text(version)}",
        f"  ProductCode: {text(product_code)}",
        f"  UpgradeCode: {text(upgrade_code)}",
        "InstallationMetadata:",
        "  DefaultInstallLocation: " + text("%ProgramFiles%\\Obrin\\kuvoproxy"),
        "Installers:",
        "- Architecture: x64",
        f"  InstallerUrl: {text(installer_url)}",
        f"  InstallerSha256: {digest}",
    ])
    write(folder, f"{IDENTIFIER}.locale.{LOCALE}.yaml", "defaultLocale", ident + [
        f"PackageLocale: {LOCALE}",
        f"Publisher: {text(publisher)}",
        f"PackageName: {text(name)}",
        f"PackageUrl: {text(docs_url)}",
        # The project states no licence yet; the bill of materials says the same.
        "License: NOASSERTION",
        "ShortDescription: Sets and shows the HTTP proxy configuration of the KUVO service of"
        " the QEZ HRN platform.",
        "Description: |-",
        "  kuvoproxy stores the HTTP proxy configuration of the KUVO service (kuvoservice)",
        "  where the service reads it, restarts the service when asked, and tells whether",
        "  the running service has what is stored. Fleet tools and DSC v3 drive it too.",
        "Moniker: kuvoproxy",
        "Tags:",
        "- proxy",
        "- administration",
        "- dsc",
        "Documentations:",
        "- DocumentLabel: Documentation",
        f"  DocumentUrl: {text(docs_url)}",
    ])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
