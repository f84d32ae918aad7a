#!/usr/bin/env bash
# Builds the release of the commit checked out (HEAD) from a clean export of
# it, and writes
#   dist/kuvoproxy-<version>-win64.zip   kuvoproxy.exe and README.md
#   dist/kuvoproxy.exe                   the same exe
#   dist/kuvoproxy-<version>-win64.msi   a Windows Installer package (wixl)
#                                        that installs the same exe and
#                                        README.md into
#                                        Program Files\Obrin\kuvoproxy
#   dist/SHA256SUMS                      for the three, as `sha256sum -c` reads it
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
set -euo pipefail

usage() { echo "usage: scripts/release.sh [--sign FILE.pfx] [--dist DIR]" >&2; exit 2; }
pfx=
dist=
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
# Nothing of an earlier release stays behind when this one fails.
mkdir -p "$dist"
rm -f "$dist/$zip" "$dist/$msi" "$dist/kuvoproxy.exe" "$dist/SHA256SUMS"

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
# sources from the folder it runs in. Its product code comes from the exe's
# bytes: a signed and an unsigned exe of one version are two products, so
# that installing one over the other replaces the exe (a same-version major
# upgrade) instead of finding the product installed already and leaving the
# other exe in place.
upgrade_code=5846D0E8-1FC1-4201-BE85-E9BBCD533409
product_code=$(python3 - "$exe" "$version" "$upgrade_code" <<'PY'
import hashlib, sys, uuid
digest = hashlib.sha256(open(sys.argv[1], "rb").read()).hexdigest()
print(str(uuid.uuid5(uuid.UUID(sys.argv[3]), f"kuvoproxy {sys.argv[2]} {digest}")).upper())
PY
)
stage=$work/msi
mkdir "$stage"
cp "$exe" "$work/README.md" "$work/build/windows/kuvoproxy.wxs" "$stage/"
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
#   (KUVO_DEFAULT_FOLDER, set before costing from ProgramFiles64Folder);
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
sql "UPDATE Component SET Condition = 'NOT INSTALLFOLDER OR INSTALLFOLDER ~= KUVO_DEFAULT_FOLDER' WHERE Component = 'ObrinFolder'"
install_folder_sddl='O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)'
sql "CREATE TABLE \`MsiLockPermissionsEx\` (\`MsiLockPermissionsEx\` CHAR(72) NOT NULL, \`LockObject\` CHAR(72) NOT NULL, \`Table\` CHAR(32) NOT NULL, \`SDDLText\` LONGCHAR NOT NULL, \`Condition\` CHAR(255) PRIMARY KEY \`MsiLockPermissionsEx\`)"
sql "INSERT INTO MsiLockPermissionsEx (MsiLockPermissionsEx, LockObject, \`Table\`, SDDLText) VALUES ('InstallFolderAcl', 'INSTALLFOLDER', 'CreateFolder', '$install_folder_sddl')"
sql "INSERT INTO Registry (Registry, Root, \`Key\`, Name, Component_) VALUES ('RemoveToolKey', 2, 'SOFTWARE\\Obrin\\kuvoproxy', '-', 'KuvoproxyExe')"
sql "UPDATE InstallExecuteSequence SET Condition = 'NOT UPGRADINGPRODUCTCODE' WHERE Action = 'RemoveRegistryValues'"

[ -z "$pfx" ] || sign "$stage/$msi"

# The files in the zip carry the commit's time, as git archive gave README.md.
touch -d "@$(git log -1 --format=%ct HEAD)" "$exe"
(cd "$work/build/windows" && cpack -G ZIP >/dev/null)
cp "$work/build/windows/$zip" "$exe" "$stage/$msi" "$dist/"
(cd "$dist" && sha256sum "$zip" kuvoproxy.exe "$msi" >SHA256SUMS)
echo "release $version of $commit${pfx:+, signed}, in $dist:"
sed 's/^/  /' "$dist/SHA256SUMS"
