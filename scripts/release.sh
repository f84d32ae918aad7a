#!/usr/bin/env bash
# Builds the release of the commit checked out (HEAD) from a clean export of
# it, and writes
#   dist/kuvoproxy-<version>-win64.zip   kuvoproxy.exe, README.md, docs/ and the DSC
#                                        resource manifest
#   dist/kuvoproxy.exe                   the same exe
#   dist/kuvoproxy-<version>-win64.msi   a Windows Installer package (wixl)
#                                        that installs the same files into
#                                        Program Files\Obrin\kuvoproxy
#   dist/kuvoproxy-<version>-win64.spdx.json
#                                        the bill of materials (SPDX 2.3): the
#                                        tool, and each file of a Debian package
#                                        that the linker's map of this very
#                                        link shows putting code into the exe
#   dist/winget/                         the WinGet manifests of the package
#                                        (version, installer, default locale)
#   dist/SHA256SUMS                      for all of these, as `sha256sum -c`
#                                        reads it
#
#   scripts/release.sh                   unsigned: the exe is byte for byte a
#                                        plain build of the commit
#   scripts/release.sh --sign FILE.pfx   Authenticode-signs the exe (SHA-256)
#                                        before it is zipped, packaged and
#                                        summed, and then the package; the
#                                        PFX's password comes from the
#                                        environment variable KUVO_SIGN_PASSWORD.
#                                        A relative FILE is taken from the
#                                        directory the script was called from.
#   scripts/release.sh --dist DIR        writes into DIR instead of dist/ (a
#                                        relative DIR, too, from the directory
#                                        the script was called from).
#   scripts/release.sh --url BASE        the address the release's files are
#                                        published at, for the manifests'
#                                        InstallerUrl (BASE/<the .msi's name>);
#                                        https://example.invalid/kuvoproxy/<version>
#                                        by default, a placeholder
#   scripts/release.sh --docs-url URL    where the documents are published, for
#                                        the manifests' links (BASE/docs/ by
#                                        default)
#   scripts/release.sh --map FILE        also copies the linker's map of the
#                                        exe to FILE (not a release file)
set -euo pipefail

usage() {
  echo "usage: scripts/release.sh [--sign FILE.pfx] [--dist DIR] [--url BASE] [--docs-url URL] [--map FILE]" >&2
  exit 2
}
pfx=
dist=
url=
docs_url=
map_copy=
while [ $# -gt 0 ]; do
  case "$1" in
    --sign)
      [ $# -ge 2 ] || usage
      [ -f "$2" ] || { echo "release: no such file: $2" >&2; exit 2; }
      pfx=$(realpath -- "$2")
      [ -n "${KUVO_SIGN_PASSWORD+set}" ] ||
        { echo "release: set KUVO_SIGN_PASSWORD to the password of $2" >&2; exit 2; }
      shift 2
      ;;
    --dist)
      [ $# -ge 2 ] || usage
      mkdir -p -- "$2"
      dist=$(realpath -- "$2")
      shift 2
      ;;
    --url | --docs-url)
      [ $# -ge 2 ] || usage
      case "$2" in https://?*) ;; *) echo "release: $1 takes an https:// address" >&2; exit 2 ;; esac
      if [ "$1" = --url ]; then url=${2%/}; else docs_url=$2; fi
      shift 2
      ;;
    --map)
      [ $# -ge 2 ] || usage
      map_copy=$(realpath -m -- "$2")
      shift 2
      ;;
    *) usage ;;
  esac
done

cd "$(dirname "$0")/.."
root=$(pwd)
[ -n "$dist" ] || dist=$root/dist

scripts/install-deps.sh

commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release: the work tree has uncommitted changes; the release is built from $commit alone" >&2
fi
version=$(git show HEAD:CMakeLists.txt | sed -n 's/^project(kuvoproxy VERSION \([0-9.]*\).*/\1/p')
[ -n "$version" ] || { echo "release: no version in the commit's CMakeLists.txt" >&2; exit 1; }
zip=kuvoproxy-$version-win64.zip
msi=kuvoproxy-$version-win64.msi
sbom=kuvoproxy-$version-win64.spdx.json
[ -n "$url" ] || url=https://example.invalid/kuvoproxy/$version
[ -n "$docs_url" ] || docs_url=$url/docs/
# Nothing of an earlier release stays behind when this one fails.
mkdir -p "$dist"
rm -f "$dist/$zip" "$dist/$msi" "$dist/kuvoproxy.exe" "$dist/$sbom" "$dist/SHA256SUMS"
rm -rf "$dist/winget"

work=$(mktemp -d "${TMPDIR:-/tmp}/kuvoproxy-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
git archive --format=tar HEAD | tar -x -C "$work"
(
  cd "$work"
  cmake --preset windows -DKUVO_BUILD_TESTS=OFF >/dev/null
  cmake --build --preset windows --target kuvoproxy >/dev/null
)
exe=$work/build/windows/kuvoproxy.exe

# The password goes to osslsigncode through a pipe, never on a command line.
sign() {  # sign FILE
  osslsigncode sign -pkcs12 "$pfx" -readpass <(printf '%s' "$KUVO_SIGN_PASSWORD") -h sha256 \
    -n "QEZ HRN kuvoproxy" -in "$1" -out "$1.signed" >/dev/null
  mv "$1.signed" "$1"
}
[ -z "$pfx" ] || sign "$exe"

# The package, from the exe as released (signed or not); wixl takes its
# sources from the folder it runs in. Its product code and its package code
# come from everything it holds: the exe's bytes (a signed and an unsigned
# exe of one version are two products, so that installing one over the
# other replaces the exe, a same-version major upgrade, instead of finding
# the product installed already), the README, and the tables (the .wxs and
# this script's SQL). One commit gives one package, byte for byte: its files
# and its summary information carry the commit's time, and its codes are
# the same each time; any change to what it holds gives new codes, which the
# same-version upgrade row then replaces. (Windows Installer refuses a
# rebuilt package whose package code differs for an installed product.)
upgrade_code=5846D0E8-1FC1-4201-BE85-E9BBCD533409
commit_time=$(git log -1 --format=%ct HEAD)
read -r product_code package_code < <(python3 - "$version" "$upgrade_code" "$exe" \
  "$work/README.md" "$work"/docs/*.md "$work/build/windows/kuvoproxy.dsc.resource.json" \
  "$work/build/windows/kuvoproxy.wxs" "$work/scripts/release.sh" <<'PY'
import hashlib, sys, uuid
version, upgrade = sys.argv[1], uuid.UUID(sys.argv[2])
digest = hashlib.sha256()
for path in sys.argv[3:]:
    data = open(path, "rb").read()
    digest.update(len(data).to_bytes(8, "little") + data)
held = digest.hexdigest()
product = uuid.uuid5(upgrade, f"kuvoproxy {version} {held}")
package = uuid.uuid5(upgrade, f"kuvoproxy package {version} {held}")
print(str(product).upper(), "{" + str(package).upper() + "}")
PY
)
stage=$work/msi
mkdir "$stage"
manifest=$work/build/windows/kuvoproxy.dsc.resource.json
cp "$exe" "$work/README.md" "$manifest" "$work/build/windows/kuvoproxy.wxs" "$stage/"
cp -r "$work/docs" "$stage/docs"
# The cabinet keeps each file's time.
touch -d "@$commit_time" "$stage/kuvoproxy.exe" "$stage/README.md" "$stage/kuvoproxy.dsc.resource.json" \
  "$stage"/docs/*.md
(cd "$stage" && wixl -a x64 -D ProductCode="$product_code" -o "$msi" kuvoproxy.wxs 2>/dev/null)

# Rows wixl does not write as Windows Installer needs them, set with SQL on
# the package's own tables:
# - the upgrade row includes this version, so the same version with other
#   bytes replaces the installed one (Attributes: MigrateFeatures 1,
#   IncludeMaximum 0x200);
# - the exe's File row carries its file version (wixl leaves it empty, which
#   makes it an unversioned file);
# - ARPINSTALLLOCATION, set from INSTALLFOLDER right after costing (a type 51
#   custom action), gives the uninstall entry its InstallLocation;
# - the event source's EventMessageFile is REG_EXPAND_SZ (the "#%" prefix),
#   under a key without a trailing backslash;
# - the vendor folder's component (it makes Program Files\Obrin and removes
#   it when it is empty) is installed only with the default INSTALLFOLDER
#   (KUVO_DEFAULT_FOLDER, set before costing from ProgramFiles64Folder), and
#   only when the folder is the package's: absent before the install
#   (KUVO_VENDOR_FOLDER_FOUND, a directory search), or made by an earlier
#   install of it (KUVO_VENDOR_FOLDER_OURS, the value its component writes);
# - the install folder is added to the system PATH and taken out again on
#   uninstall (an Environment row "*=-PATH", value "[~];[INSTALLFOLDER]",
#   with the two environment actions, which wixl cannot write);
# - the install folder, default or custom, gets an ACL of its own that does
#   not inherit from its parent (C:\ lets every user modify what is made
#   below it): owner Administrators, full control for SYSTEM and
#   Administrators, read and execute for Users. The tool runs as SYSTEM from
#   there, so no one else may replace it.
# - the tool's own key (SOFTWARE\Obrin\kuvoproxy, where the tool keeps the
#   record of its last store) is removed by a real uninstall (a "-" row),
#   and by nothing else: the removal that a major upgrade runs skips the
#   registry removal (its UPGRADINGPRODUCTCODE is set), so the record stays
#   and no machine restarts its service because it was upgraded.
sql() { msibuild "$stage/$msi" -q "$1" || { echo "release: msibuild: $1" >&2; exit 1; }; }
sql "DELETE FROM Upgrade WHERE ActionProperty = 'WIX_UPGRADE_DETECTED'"
sql "INSERT INTO Upgrade (UpgradeCode, VersionMax, Attributes, ActionProperty) VALUES ('{$upgrade_code}', '$version', 513, 'WIX_UPGRADE_DETECTED')"
sql "UPDATE File SET Version = '$version.0', Language = '1033' WHERE File = 'kuvoproxy.exe'"
sql "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('SetARPINSTALLLOCATION', 51, 'ARPINSTALLLOCATION', '[INSTALLFOLDER]')"
sql "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('SetARPINSTALLLOCATION', 1001)"
sql "UPDATE Registry SET Value = '#%[#kuvoproxy.exe]' WHERE Name = 'EventMessageFile'"
sql "UPDATE Registry SET \`Key\` = 'SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\kuvoproxy' WHERE Name = 'EventMessageFile' OR Name = 'TypesSupported'"
sql "UPDATE Registry SET \`Key\` = 'SOFTWARE\\Obrin\\kuvoproxy' WHERE Name = 'InstallFolder'"
for sequence in InstallExecuteSequence InstallUISequence; do
  sql "INSERT INTO $sequence (Action, Sequence) VALUES ('SetKuvoDefaultFolder', 790)"
done
sql "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('SetKuvoDefaultFolder', 51, 'KUVO_DEFAULT_FOLDER', '[ProgramFiles64Folder]Obrin\\kuvoproxy\\')"
sql "CREATE TABLE \`DrLocator\` (\`Signature_\` CHAR(72) NOT NULL, \`Parent\` CHAR(72), \`Path\` CHAR(255), \`Depth\` SHORT PRIMARY KEY \`Signature_\`, \`Parent\`, \`Path\`)"
sql "INSERT INTO DrLocator (Signature_, Path, Depth) VALUES ('VendorFolderFound', '[ProgramFiles64Folder]Obrin', 0)"
sql "INSERT INTO AppSearch (Property, Signature_) VALUES ('KUVO_VENDOR_FOLDER_FOUND', 'VendorFolderFound')"
sql "UPDATE Component SET Condition = '(NOT INSTALLFOLDER OR INSTALLFOLDER ~= KUVO_DEFAULT_FOLDER) AND (KUVO_VENDOR_FOLDER_OURS OR NOT KUVO_VENDOR_FOLDER_FOUND)' WHERE Component = 'ObrinFolder'"
sql "CREATE TABLE \`Environment\` (\`Environment\` CHAR(72) NOT NULL, \`Name\` CHAR(255) NOT NULL, \`Value\` CHAR(255), \`Component_\` CHAR(72) NOT NULL PRIMARY KEY \`Environment\`)"
sql "INSERT INTO Environment (Environment, Name, Value, Component_) VALUES ('KuvoproxyPath', '*=-PATH', '[~];[INSTALLFOLDER]', 'KuvoproxyExe')"
sql "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('RemoveEnvironmentStrings', 3300)"
sql "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('WriteEnvironmentStrings', 5200)"
install_folder_sddl='O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)'
sql "CREATE TABLE \`MsiLockPermissionsEx\` (\`MsiLockPermissionsEx\` CHAR(72) NOT NULL, \`LockObject\` CHAR(72) NOT NULL, \`Table\` CHAR(32) NOT NULL, \`SDDLText\` LONGCHAR NOT NULL, \`Condition\` CHAR(255) PRIMARY KEY \`MsiLockPermissionsEx\`)"
sql "INSERT INTO MsiLockPermissionsEx (MsiLockPermissionsEx, LockObject, \`Table\`, SDDLText) VALUES ('InstallFolderAcl', 'INSTALLFOLDER', 'CreateFolder', '$install_folder_sddl')"
sql "INSERT INTO Registry (Registry, Root, \`Key\`, Name, Component_) VALUES ('RemoveToolKey', 2, 'SOFTWARE\\Obrin\\kuvoproxy', '-', 'KuvoproxyExe')"
sql "UPDATE InstallExecuteSequence SET Condition = 'NOT UPGRADINGPRODUCTCODE' WHERE Action = 'RemoveRegistryValues'"

# The summary's package code and times, which wixl takes from the moment.
/usr/bin/python3 "$work/scripts/pin-msi-summary.py" "$stage/$msi" "$package_code" "$commit_time" ||
  { echo "release: cannot pin the package's summary information" >&2; exit 1; }

[ -z "$pfx" ] || sign "$stage/$msi"

# The zip: its files with the commit's time, so that it too is the same for
# every build of the commit.
python3 - "$work/$zip" "$commit_time" "$work/README.md" "$exe" "$manifest" "$work"/docs/*.md <<'PY'
import os, sys, time, zipfile
target, stamp = sys.argv[1], time.gmtime(int(sys.argv[2]))[:6]
with zipfile.ZipFile(target, "w") as archive:
    files = [(sys.argv[3], 0o644, None), (sys.argv[4], 0o755, None), (sys.argv[5], 0o644, None)]
    files += [(path, 0o644, "docs/") for path in sys.argv[6:]]
    for path, mode, folder in files:
        entry = zipfile.ZipInfo((folder or "") + os.path.basename(path), date_time=stamp)
        entry.compress_type = zipfile.ZIP_DEFLATED
        entry.create_system = 3  # Unix, for the mode below
        entry.external_attr = (0o100000 | mode) << 16
        archive.writestr(entry, open(path, "rb").read())
PY
# The bill of materials: the code in the exe as the map of its own link
# shows it (written by that link, beside the exe), and the tools that made
# the exe and the package, each with its Debian package and version.
# The compiler as CMake found it, and the linker that compiler runs.
cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$work"/build/windows/CMakeFiles/*/CMakeCXXCompiler.cmake)
[ -x "$cxx" ] || { echo "release: no compiler in the build's CMakeCXXCompiler.cmake" >&2; exit 1; }
tools=("$cxx" "$("$cxx" -print-prog-name=ld)" "$(command -v wixl)" "$(command -v msibuild)")
[ -z "$pfx" ] || tools+=("$(command -v osslsigncode)")
link_map=$work/build/windows/kuvoproxy.map
[ "$link_map" -nt "$work/build/windows/CMakeCache.txt" ] ||
  { echo "release: the link wrote no map ($link_map)" >&2; exit 1; }
/usr/bin/python3 "$work/scripts/write-sbom.py" "$work/$sbom" "$link_map" \
  "$work/packaging/sbom-licences.tsv" "$version" "$commit_time" \
  "$url/spdx/kuvoproxy-$version-$(sha256sum "$exe" | cut -d' ' -f1)" "$exe" "$stage/$msi" "$work/$zip" "${tools[@]}" ||
  { echo "release: cannot write the bill of materials" >&2; exit 1; }
# The WinGet manifests, from the package as released.
/usr/bin/python3 "$work/scripts/write-winget.py" "$work/winget" "$stage/$msi" "$url/$msi" "$docs_url" ||
  { echo "release: cannot write the WinGet manifests" >&2; exit 1; }

cp "$work/$zip" "$exe" "$stage/$msi" "$work/$sbom" "$dist/"
cp -r "$work/winget" "$dist/winget"
[ -z "$map_copy" ] || cp "$link_map" "$map_copy"
(cd "$dist" && sha256sum "$zip" kuvoproxy.exe "$msi" "$sbom" winget/*.yaml >SHA256SUMS)
echo "release $version of $commit${pfx:+, signed}, in $dist:"
sed 's/^/  /' "$dist/SHA256SUMS"
