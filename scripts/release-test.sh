#!/usr/bin/env bash
# Checks the release path:
#   1. the same sources built in two directories give the same kuvoproxy.exe,
#      byte for byte, and so does the test build in build/windows;
#   2. scripts/release.sh writes the zip, the exe, the package, the bill of
#      materials, the WinGet manifests and SHA256SUMS, and its exe is that
#      same build when the work tree is the commit; the bill of materials
#      passes the SPDX project's validator and names exactly the files that
#      the link's map shows putting code into the exe, the manifests pass
#      WinGet's published schemas and name the package's own SHA-256 and
#      codes, and each of these checks fails on its input broken on purpose;
#   3. scripts/release.sh --sign signs with a throwaway code-signing
#      certificate, given by a path relative to another directory:
#      osslsigncode verifies the exe and the package, the zip and the package
#      hold the signed exe, and the signed exe runs under Wine (WINEPREFIX
#      must name a ready prefix); a wrong password signs nothing;
#   4. the Windows Installer package under Wine's msiexec: it installs the
#      exe into Program Files\Obrin\kuvoproxy with its uninstall entry; a
#      package of the next patch version (built from a scratch clone with
#      the version raised in a temporary commit) upgrades it in place; the
#      older package is then refused and changes nothing; the uninstall
#      removes files, folder and entry and leaves the configuration values
#      byte for byte;
#   5. scripts/readme-test.sh: every batch block and console line of the README.
# No release it builds is left in dist/. build/windows must hold the test build.
set -euo pipefail
cd "$(dirname "$0")/.."
# Run on its own, it makes the Wine prefix it needs, as the test command does.
[ -n "${WINEPREFIX:-}" ] || . scripts/wine-env.sh
root=$(pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kuvoproxy-release-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The releases this test builds, unsigned and test-signed: never in dist/.
unsigned=$work/unsigned
signed=$work/signed
fail() { echo "release test FAILED: $*"; exit 1; }
sum() { sha256sum "$1" | cut -d' ' -f1; }

# 1. Two directories, of different depths.
for dir in "$work/a" "$work/deeper/b"; do
  mkdir -p "$dir"
  # One tar for the whole list (xargs would split a long one into several
  # archives, of which the reader takes the first alone).
  git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$dir"
  (cd "$dir" && cmake --preset windows -DKUVO_BUILD_TESTS=OFF >/dev/null &&
    cmake --build --preset windows --target kuvoproxy >/dev/null)
done
a=$(sum "$work/a/build/windows/kuvoproxy.exe")
b=$(sum "$work/deeper/b/build/windows/kuvoproxy.exe")
[ "$a" = "$b" ] || fail "two directories gave two exes ($a, $b)"
[ "$(sum build/windows/kuvoproxy.exe)" = "$a" ] || fail "build/windows/kuvoproxy.exe differs ($a)"
echo "reproducible: kuvoproxy.exe $a from two directories and the test build"

# 2. The unsigned release.
version=$(sed -n 's/^project(kuvoproxy VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip=kuvoproxy-$version-win64.zip
msi=kuvoproxy-$version-win64.msi
sbom=kuvoproxy-$version-win64.spdx.json
winget_files="winget/Obrin.KUVOProxy.installer.yaml winget/Obrin.KUVOProxy.locale.en-US.yaml winget/Obrin.KUVOProxy.yaml"
spdx_validator=$(scripts/install-deps.sh --spdx-validator) || fail "installing the SPDX validator"
scripts/release.sh --dist "$unsigned" --map "$work/unsigned.map" >/dev/null 2>&1 || fail "scripts/release.sh"
(cd "$unsigned" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match"
[ "$(cut -d' ' -f3 "$unsigned/SHA256SUMS" | LC_ALL=C sort | tr '\n' ' ')" = "$msi $sbom $zip kuvoproxy.exe $winget_files " ] ||
  fail "SHA256SUMS lists $(cut -d' ' -f3 "$unsigned/SHA256SUMS" | tr '\n' ' ')"
# The bill of materials and the manifests of a release in DIR, whose link map is MAP.
supply_chain_checks() {  # supply_chain_checks DIR MAP
  "$spdx_validator" -i "$1/$sbom" >"$work/spdx.log" 2>&1 || { cat "$work/spdx.log"; fail "the SPDX validator on $1/$sbom"; }
  /usr/bin/python3 tests/release/sbom_check.py "$1/$sbom" "$2" "$1" || fail "the bill of materials of $1"
  /usr/bin/python3 tests/release/winget_check.py "$1/winget" "$1/$msi" || fail "the WinGet manifests of $1"
}
supply_chain_checks "$unsigned" "$work/unsigned.map"
linked=$(/usr/bin/python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
print(" ".join(p["name"] for p in d["packages"] if p["SPDXID"].startswith("SPDXRef-Linked-")))' "$unsigned/$sbom")
echo "sbom: $sbom passes the SPDX validator and names what the link map shows: $linked"
# Each check on its input broken on purpose: a Python statement on the document d.
sbom_breaks=(
  'dropped=[p for p in d["packages"] if p["SPDXID"].startswith("SPDXRef-Linked-")][0]; d["packages"].remove(dropped); d["relationships"]=[r for r in d["relationships"] if dropped["SPDXID"] not in (r["spdxElementId"], r["relatedSpdxElement"])]'
  'extra=dict([p for p in d["packages"] if p["SPDXID"].startswith("SPDXRef-Linked-")][0], SPDXID="SPDXRef-Linked-extra", packageFileName="/usr/x86_64-w64-mingw32/lib/libuuid.a", name="libuuid.a"); d["packages"].append(extra); d["relationships"].append(dict(spdxElementId="SPDXRef-Linked-extra", relationshipType="STATIC_LINK", relatedSpdxElement="SPDXRef-Package-kuvoproxy"))'
  '[p for p in d["packages"] if p["SPDXID"].startswith("SPDXRef-Linked-")][-1]["versionInfo"]="0.0-1"'
  '[p for p in d["packages"] if p["SPDXID"].startswith("SPDXRef-Linked-")][-1]["licenseConcluded"]="NOASSERTION"'
  '[p for p in d["packages"] if p["SPDXID"] == "SPDXRef-Package-kuvoproxy"][0]["checksums"][0]["checksumValue"]="0"*64'
  '[p for p in d["packages"] if p["SPDXID"].startswith("SPDXRef-Linked-")][0]["licenseConcluded"]="GPL-3.0-or-later WITH No-such-exception"'
)
mkdir "$work/broken"
for statement in "${sbom_breaks[@]}"; do
  /usr/bin/python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
exec(sys.argv[3])
json.dump(d, open(sys.argv[2], "w"), indent=2)' "$unsigned/$sbom" "$work/broken/$sbom" "$statement"
  if "$spdx_validator" -i "$work/broken/$sbom" >/dev/null 2>&1 &&
    /usr/bin/python3 tests/release/sbom_check.py "$work/broken/$sbom" "$work/unsigned.map" "$unsigned" >/dev/null; then
    fail "the bill of materials passed its checks with: $statement"
  fi
done
# A manifest broken on purpose: a sed expression on one of its files.
winget_breaks=(
  'Obrin.KUVOProxy.installer.yaml s/^ProductCode: "{[0-9A-F]/ProductCode: "{0/'
  'Obrin.KUVOProxy.installer.yaml s/^\(  UpgradeCode: "{\)[0-9A-F]/\10/'
  'Obrin.KUVOProxy.installer.yaml s/^\(  InstallerSha256: \)[0-9A-F]/\10/'
  'Obrin.KUVOProxy.installer.yaml s/^\(  DisplayVersion: \).*/\1"0.0.1"/'
  'Obrin.KUVOProxy.installer.yaml s/^Scope: machine/Scope: everyone/'
  'Obrin.KUVOProxy.locale.en-US.yaml /^ShortDescription:/d'
  'Obrin.KUVOProxy.yaml s/^PackageVersion: .*/PackageVersion: "0.0.1"/'
)
for case in "${winget_breaks[@]}"; do
  file=${case%% *}
  rm -rf "$work/broken/winget" && cp -r "$unsigned/winget" "$work/broken/winget"
  sed -i "${case#* }" "$work/broken/winget/$file"
  ! cmp -s "$work/broken/winget/$file" "$unsigned/winget/$file" || fail "the break '$case' changed nothing"
  if /usr/bin/python3 tests/release/winget_check.py "$work/broken/winget" "$unsigned/$msi" >/dev/null; then
    fail "the WinGet manifests passed their check with: $case"
  fi
done
echo "sbom and winget: each check fails on its input broken on purpose (${#sbom_breaks[@]} and ${#winget_breaks[@]} breaks)"
msiextract -C "$work/extracted" "$unsigned/$msi" >/dev/null || fail "msiextract"
cmp -s "$work/extracted/Obrin/kuvoproxy/kuvoproxy.exe" "$unsigned/kuvoproxy.exe" ||
  fail "the package's exe is not $unsigned/kuvoproxy.exe"
property() {  # property PACKAGE NAME
  msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' -v name="$2" '$1 == name { print $2 }'
}
[ "$(property "$unsigned/$msi" ProductVersion)" = "$version" ] || fail "ProductVersion"
[ "$(property "$unsigned/$msi" Manufacturer)" = "Obrin" ] || fail "Manufacturer"
[ "$(property "$unsigned/$msi" ALLUSERS)" = "1" ] || fail "not per-machine"
msiinfo suminfo "$unsigned/$msi" | grep -q "^Template: x64;" || fail "not an x64 package"
[ "$(unzip -Z1 "$unsigned/$zip" | sort | tr '\n' ' ')" = "$( (printf '%s\n' README.md kuvoproxy.dsc.resource.json kuvoproxy.exe; ls docs/*.md) | sort | tr '\n' ' ')" ] ||
  fail "the zip holds $(unzip -Z1 "$unsigned/$zip" | tr '\n' ' ')"
for doc in docs/*.md; do
  unzip -p "$unsigned/$zip" "$doc" | cmp -s - "$doc" || fail "the zip's $doc"
done
unzip -p "$unsigned/$zip" kuvoproxy.exe >"$work/zipped.exe"
cmp -s "$work/zipped.exe" "$unsigned/kuvoproxy.exe" || fail "the zip's exe is not $unsigned/kuvoproxy.exe"
# One commit, one package: a second build gives the same bytes.
scripts/release.sh --dist "$work/again" >/dev/null 2>&1 || fail "scripts/release.sh a second time"
for file in "$msi" "$zip" kuvoproxy.exe "$sbom" $winget_files SHA256SUMS; do
  cmp -s "$unsigned/$file" "$work/again/$file" || fail "two builds of one commit gave two $file"
done
echo "release: two builds of one commit give the same $msi, $zip, $sbom and manifests, byte for byte"
if [ -z "$(git status --porcelain --untracked-files=no)" ]; then
  [ "$(sum "$unsigned/kuvoproxy.exe")" = "$a" ] || fail "the release exe is not the plain build"
  echo "release: $unsigned/$zip, its exe the plain build of $(git rev-parse --short HEAD)"
else
  echo "release: $unsigned/$zip (work tree differs from HEAD: not compared with the plain build)"
fi

# 3. Signed, with a throwaway certificate.
export KUVO_SIGN_PASSWORD="throwaway-$RANDOM$RANDOM"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=kuvoproxy test signer" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$work/signer.key" -out "$work/signer.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" -out "$work/signer.pfx" \
  -passout env:KUVO_SIGN_PASSWORD
if KUVO_SIGN_PASSWORD=wrong scripts/release.sh --sign "$work/signer.pfx" --dist "$signed" >/dev/null 2>&1; then
  fail "a wrong password signed"
fi
[ ! -e "$signed/kuvoproxy.exe" ] && [ ! -e "$signed/$msi" ] || fail "a failed signing left files in $signed/"
# The certificate's path is relative to the directory the script is called from.
mkdir "$work/certs"
rm -rf "$signed"
(cd "$work/certs" && "$root/scripts/release.sh" --sign ../signer.pfx --dist ../signed --map ../signed.map >/dev/null 2>&1) ||
  fail "scripts/release.sh --sign ../signer.pfx from another directory"
(cd "$signed" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match the signed release"
supply_chain_checks "$signed" "$work/signed.map"
# The signed package is another product: its manifests do not describe the unsigned one.
if /usr/bin/python3 tests/release/winget_check.py "$signed/winget" "$unsigned/$msi" >/dev/null; then
  fail "the signed release's manifests passed for the unsigned package"
fi
osslsigncode verify -CAfile "$work/signer.pem" -in "$signed/kuvoproxy.exe" >"$work/verify.log" 2>&1 ||
  { cat "$work/verify.log"; fail "osslsigncode verify"; }
grep -qi "^Message digest algorithm *: *sha256" "$work/verify.log" || { cat "$work/verify.log"; fail "not a SHA-256 signature"; }
osslsigncode verify -CAfile "$work/signer.pem" -in "$signed/$msi" >"$work/verify-msi.log" 2>&1 ||
  { cat "$work/verify-msi.log"; fail "osslsigncode verify of the package"; }
rm -rf "$work/extracted"
msiextract -C "$work/extracted" "$signed/$msi" >/dev/null || fail "msiextract of the signed package"
cmp -s "$work/extracted/Obrin/kuvoproxy/kuvoproxy.exe" "$signed/kuvoproxy.exe" ||
  fail "the signed package does not hold the signed exe"
unzip -p "$signed/$zip" kuvoproxy.exe >"$work/zipped.exe"
cmp -s "$work/zipped.exe" "$signed/kuvoproxy.exe" || fail "the zip does not hold the signed exe"
status=0
out=$(wine "$signed/kuvoproxy.exe" 2>/dev/null) || status=$?
[ "$status" -eq 255 ] && printf '%s' "$out" | grep -q "^Usage: " ||
  fail "the signed exe under Wine: exit status $status"
echo "signed: osslsigncode verifies the signed kuvoproxy.exe and $msi, and the exe runs under Wine"

# 4. The package under Wine's msiexec.
next_version=${version%.*}.$((${version##*.} + 1))
git clone -q "$root" "$work/next"
sed -i "s/^project(kuvoproxy VERSION $version /project(kuvoproxy VERSION $next_version /" \
  "$work/next/CMakeLists.txt"
git -C "$work/next" -c user.name="release test" -c user.email=release-test@localhost \
  commit -qam "release test: version $next_version"
(cd "$work/next" && scripts/release.sh >/dev/null 2>&1) || fail "the $next_version release"
next_msi=$work/next/dist/kuvoproxy-$next_version-win64.msi
# From a clean clone, into its dist/: every file summed, the manifests the new package's.
(cd "$work/next/dist" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS of the $next_version release"
[ "$(wc -l <"$work/next/dist/SHA256SUMS")" -eq 7 ] &&
  grep -q " kuvoproxy-$next_version-win64.spdx.json$" "$work/next/dist/SHA256SUMS" ||
  fail "the $next_version release's SHA256SUMS: $(cut -d' ' -f3 "$work/next/dist/SHA256SUMS" | tr '\n' ' ')"
/usr/bin/python3 tests/release/winget_check.py "$work/next/dist/winget" "$next_msi" ||
  fail "the WinGet manifests of the $next_version release"

win() { winepath -w "$1"; }
folder="$WINEPREFIX/drive_c/Program Files/Obrin/kuvoproxy"
entries='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
entry() {  # entry PACKAGE: the uninstall entry of PACKAGE's product code
  printf '%s\\%s' "$entries" "$(property "$1" ProductCode)"
}
has_entry() { wine reg query "$(entry "$1")" >/dev/null 2>&1; }
entry_value() {  # entry_value PACKAGE NAME: that value's text
  wine reg query "$(entry "$1")" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_SZ *//p"
}
# The packages this test installs are these three, so they are all the entries there can be.
entry_count() {
  local count=0 package
  for package in "$unsigned/$msi" "$signed/$msi" "$next_msi"; do
    ! has_entry "$package" || count=$((count + 1))
  done
  echo "$count"
}
source_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\kuvoproxy'
source_value() {  # source_value NAME: "TYPE DATA" of the event source's value
  wine reg query "$source_key" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *\(REG_[A-Z_]*\) *\(.*\)$/\1 \2/p"
}
setup=build/windows/kuvo_machine_setup.exe
# The system PATH's entries that name an install folder of the package.
path_entries() {
  wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH \
    2>/dev/null | tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]* *//p' | tr ';' '\n' |
    grep -i -e 'kuvoproxy' || true
}
# A new console, as an administrator opens one after the install, asks for help by name.
help_by_name() {
  local status=0
  (cd "$WINEPREFIX/drive_c" && wine cmd /c "kuvoproxy /?" </dev/null >"$work/help" 2>/dev/null) ||
    status=$?
  [ "$status" -eq 0 ] || fail "kuvoproxy /? from a new console: exit $status"
  # Every switch of the parse's table, whatever it holds.
  local switches
  switches=$(grep -o 'Switch::k[A-Za-z]*, u"-[a-z]*"' src/cli/command_line.cc | sed 's/.*u"\(-[a-z]*\)"/\1/')
  [ -n "$switches" ] || fail "no switch found in src/cli/command_line.cc"
  for word in direct default manual auto none useie view $switches \
    'Exit status' 'Application log' README.md; do
    grep -q -- "$word" "$work/help" || fail "the help does not name $word"
  done
}
config_values() {  # checked, taken again when a reading is not whole
  python3 tests/e2e/machine_reading.py wine "$setup" key ConfigVersion ConfigType ProxyUrl ProxyBypass AuthScheme
}

[ "$(property "$next_msi" UpgradeCode)" = "$(property "$unsigned/$msi" UpgradeCode)" ] ||
  fail "the UpgradeCode changed between versions"
[ "$(property "$next_msi" ProductCode)" != "$(property "$unsigned/$msi" ProductCode)" ] ||
  fail "two versions share a ProductCode"
[ "$(property "$signed/$msi" ProductCode)" != "$(property "$unsigned/$msi" ProductCode)" ] ||
  fail "a signed and an unsigned exe share a ProductCode"
file_version=$(msiinfo export "$unsigned/$msi" File | tr -d '\r' |
  awk -F'\t' '$1 == "kuvoproxy.exe" { print $5 }')
[ "$file_version" = "$version.0" ] || fail "the File table gives kuvoproxy.exe version '$file_version'"
# The install folder's ACL: Wine applies no file ACLs, so the rows are what can be checked.
table_rows() { msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4; }
[ "$(table_rows "$unsigned/$msi" MsiLockPermissionsEx)" = \
  "$(printf 'InstallFolderAcl\tINSTALLFOLDER\tCreateFolder\tO:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)\t')" ] ||
  fail "the install folder's permission row: $(table_rows "$unsigned/$msi" MsiLockPermissionsEx)"
table_rows "$unsigned/$msi" CreateFolder | grep -qx "$(printf 'INSTALLFOLDER\tKuvoproxyExe')" ||
  fail "no CreateFolder row for INSTALLFOLDER, which the permission row needs"
echo "msi: INSTALLFOLDER locked to SYSTEM and Administrators (read and execute for Users)"

wine msiexec /i "$(win "$unsigned/$msi")" /qn /l*v "$(win "$work/install.log")" ||
  fail "msiexec /i $msi"
[ -s "$work/install.log" ] || fail "msiexec wrote no log"
cmp -s "$folder/kuvoproxy.exe" "$unsigned/kuvoproxy.exe" || fail "the installed exe is not $unsigned/kuvoproxy.exe"
cmp -s "$folder/README.md" README.md || fail "the installed README.md"
[ "$(ls "$folder/docs" | tr '\n' ' ')" = "$(ls docs | tr '\n' ' ')" ] ||
  fail "the installed docs: $(ls "$folder/docs" | tr '\n' ' '), not every file of docs/ (packaging/kuvoproxy.wxs.in names each)"
for doc in docs/*.md; do cmp -s "$folder/$doc" "$doc" || fail "the installed $doc"; done
# The DSC resource manifest beside the exe, as packaged, valid against the bundled schema.
cmp -s "$folder/kuvoproxy.dsc.resource.json" build/windows/kuvoproxy.dsc.resource.json ||
  fail "the installed DSC resource manifest"
/usr/bin/python3 tests/e2e/dsc_manifest_check.py "$folder/kuvoproxy.dsc.resource.json" ||
  fail "the packaged DSC resource manifest is not valid"
unzip -p "$unsigned/$zip" kuvoproxy.dsc.resource.json >"$work/zipped.dsc.resource.json"
cmp -s "$work/zipped.dsc.resource.json" build/windows/kuvoproxy.dsc.resource.json ||
  fail "the zip's DSC resource manifest"
[ "$(entry_value "$unsigned/$msi" DisplayVersion)" = "$version" ] || fail "no DisplayVersion $version"
[ "$(entry_value "$unsigned/$msi" Publisher)" = "Obrin" ] || fail "no Publisher Obrin"
[ "$(entry_value "$unsigned/$msi" DisplayName)" = "QEZ HRN kuvoproxy" ] || fail "no DisplayName"
[ "$(entry_count)" -eq 1 ] || fail "$(entry_count) uninstall entries"
[ "$(entry_value "$unsigned/$msi" InstallLocation)" = 'C:\Program Files\Obrin\kuvoproxy\' ] ||
  fail "InstallLocation is '$(entry_value "$unsigned/$msi" InstallLocation)'"
[ "$(source_value EventMessageFile)" = 'REG_EXPAND_SZ C:\Program Files\Obrin\kuvoproxy\kuvoproxy.exe' ] ||
  fail "the event source's EventMessageFile: $(source_value EventMessageFile)"
[ "$(source_value TypesSupported)" = "REG_DWORD 0x7" ] ||
  fail "the event source's TypesSupported: $(source_value TypesSupported)"
status=0
out=$(wine "C:\\Program Files\\Obrin\\kuvoproxy\\kuvoproxy.exe" 2>/dev/null) || status=$?
[ "$status" -eq 255 ] && printf '%s' "$out" | grep -q "^Usage: " ||
  fail "the installed exe: exit status $status"
[ "$(path_entries)" = 'C:\Program Files\Obrin\kuvoproxy\' ] ||
  fail "the system PATH after the install: $(path_entries | tr '\n' ' ')"
help_by_name
echo "msi: $msi installs into C:\Program Files\Obrin\kuvoproxy, entry $version by Obrin, runs;" \
  "file version $file_version, InstallLocation, the event source registered, on PATH;" \
  "kuvoproxy /? from a new console ends with 0 and names every switch"

# The record of the tool's last store, in its own key: made by a store,
# kept by the removal that an upgrade runs, removed by a real uninstall.
# Windows Installer runs an upgrade's removal with UPGRADINGPRODUCTCODE set;
# Wine's msiexec starts it without (measured: a Wine upgrade loses the
# record), so that removal is run here as Windows runs it.
own_key='HKLM\SOFTWARE\Obrin\kuvoproxy'
record() { wine reg query "$own_key" /v LastStore 2>/dev/null | tr -d '\r' | sed -n 's/^ *LastStore *REG_BINARY *//p'; }
python3 tests/e2e/machine_reading.py wine "$setup" setup >/dev/null || fail "$setup"
wine "C:\\Program Files\\Obrin\\kuvoproxy\\kuvoproxy.exe" direct >/dev/null 2>&1 ||
  fail "the installed exe could not store"
stored_record=$(record)
[ ${#stored_record} -eq 56 ] || fail "the store left no 28-byte record: '$stored_record'"
wine msiexec /x "$(win "$unsigned/$msi")" /qn UPGRADINGPRODUCTCODE="$(property "$next_msi" ProductCode)" ||
  fail "the removal an upgrade runs"
[ "$(record)" = "$stored_record" ] || fail "the removal an upgrade runs took the record: '$(record)'"
[ ! -e "$folder/kuvoproxy.exe" ] || fail "the removal an upgrade runs left the exe"
wine msiexec /i "$(win "$unsigned/$msi")" /qn || fail "msiexec /i $msi again"
echo "msi: a store leaves its record; the removal an upgrade runs keeps it"

# The same version, signed over unsigned and back: each time the package's own exe, one entry.
for package in "$signed" "$unsigned"; do
  wine msiexec /i "$(win "$package/$msi")" /qn || fail "msiexec /i $package/$msi over the other build"
  cmp -s "$folder/kuvoproxy.exe" "$package/kuvoproxy.exe" ||
    fail "installing $package/$msi left the other build's exe"
  has_entry "$package/$msi" && [ "$(entry_count)" -eq 1 ] ||
    fail "$(entry_count) uninstall entries after $package/$msi"
done
[ "$(path_entries)" = 'C:\Program Files\Obrin\kuvoproxy\' ] ||
  fail "the system PATH after the same version's replace: $(path_entries | tr '\n' ' ')"
echo "msi: the signed package over the unsigned one of $version and back: its own exe each time, one entry, one PATH entry"

wine msiexec /i "$(win "$next_msi")" /qn || fail "the upgrade to $next_version"
cmp -s "$folder/kuvoproxy.exe" "$work/next/dist/kuvoproxy.exe" || fail "the upgrade left the old exe"
! has_entry "$unsigned/$msi" || fail "the $version entry is still there after the upgrade"
[ "$(entry_value "$next_msi" DisplayVersion)" = "$next_version" ] || fail "no $next_version entry"
[ "$(entry_count)" -eq 1 ] || fail "$(entry_count) uninstall entries after the upgrade"
if wine msiexec /i "$(win "$unsigned/$msi")" /qn; then fail "the downgrade to $version was accepted"; fi
cmp -s "$folder/kuvoproxy.exe" "$work/next/dist/kuvoproxy.exe" || fail "the refused downgrade changed the exe"
! has_entry "$unsigned/$msi" && [ "$(entry_count)" -eq 1 ] || fail "the refused downgrade changed the entries"
[ "$(path_entries)" = 'C:\Program Files\Obrin\kuvoproxy\' ] ||
  fail "the system PATH after the upgrade: $(path_entries | tr '\n' ' ')"
echo "msi: $next_version upgrades $version in place, one PATH entry; $version over it is refused and changes nothing"

# The configuration belongs to QEZ HRN and its service: the uninstall leaves it.
wine "$setup" ConfigVersion 4 01000000 ConfigType 1 6d0061006e00750061006c000000 \
  ProxyUrl 1 680074007400700000 ProxyBypass 1 - AuthScheme 3 0102 >"$work/setup.log" 2>&1 ||
  { tr -d '\r' <"$work/setup.log"; wine sc query kuvoservice 2>&1 | tr -d '\r'; fail "planting values"; }
before=$(config_values)
wine msiexec /x "$(win "$next_msi")" /qn || fail "msiexec /x"
[ ! -e "$folder/kuvoproxy.dsc.resource.json" ] || fail "the uninstall left the DSC resource manifest"
[ ! -e "$folder" ] && [ ! -e "$WINEPREFIX/drive_c/Program Files/Obrin" ] || fail "the folder is still there"
[ "$(entry_count)" -eq 0 ] || fail "the uninstall entry is still there"
[ "$(config_values)" = "$before" ] || fail "the uninstall changed the configuration: $(config_values)"
[ -z "$(source_value EventMessageFile)" ] && [ -z "$(source_value TypesSupported)" ] ||
  fail "the uninstall left the event source registered"
! wine reg query "$own_key" >/dev/null 2>&1 || fail "the uninstall left $own_key"
[ -z "$(path_entries)" ] || fail "the uninstall left the PATH entry $(path_entries)"
echo "msi: the uninstall removes files, folder, entry, event source and the tool's key; the configuration values stay as they were"

# Another folder: nothing is made under Program Files, and the uninstall leaves nothing.
custom="$WINEPREFIX/drive_c/Tools/kuvoproxy"
wine msiexec /i "$(win "$unsigned/$msi")" /qn INSTALLFOLDER='C:\Tools\kuvoproxy' ||
  fail "msiexec /i INSTALLFOLDER=C:\Tools\kuvoproxy"
cmp -s "$custom/kuvoproxy.exe" "$unsigned/kuvoproxy.exe" || fail "nothing installed into C:\Tools\kuvoproxy"
[ ! -e "$WINEPREFIX/drive_c/Program Files/Obrin" ] || fail "a custom folder made Program Files\Obrin"
[ "$(source_value EventMessageFile)" = 'REG_EXPAND_SZ C:\Tools\kuvoproxy\kuvoproxy.exe' ] ||
  fail "the event source names $(source_value EventMessageFile)"
[ "$(entry_value "$unsigned/$msi" InstallLocation)" = 'C:\Tools\kuvoproxy\' ] ||
  fail "InstallLocation is '$(entry_value "$unsigned/$msi" InstallLocation)'"
[ "$(path_entries)" = 'C:\Tools\kuvoproxy\' ] || fail "the custom folder's PATH: $(path_entries | tr '\n' ' ')"
wine msiexec /x "$(win "$unsigned/$msi")" /qn || fail "msiexec /x of the custom folder's install"
[ ! -e "$custom" ] && [ "$(entry_count)" -eq 0 ] && [ -z "$(source_value EventMessageFile)" ] ||
  fail "the uninstall left files, the entry or the event source of C:\Tools\kuvoproxy"
[ -z "$(path_entries)" ] || fail "the custom folder's uninstall left the PATH entry $(path_entries)"
# The folder above it, which the install made, stays (the README says so).
rmdir "$WINEPREFIX/drive_c/Tools" || fail "C:\Tools is gone or not empty"
[ "$(config_values)" = "$before" ] || fail "the custom folder's install changed the configuration"
echo "msi: INSTALLFOLDER=C:\Tools\kuvoproxy installs there alone, on PATH, and uninstalls clean (C:\Tools stays)"

# A vendor folder that was there before the install is someone else's: it stays.
vendor="$WINEPREFIX/drive_c/Program Files/Obrin"
mkdir "$vendor"
status=0
wine msiexec /i "$(win "$unsigned/$msi")" /qn /l*v "$(win "$work/vendor.log")" || status=$?
[ "$status" -eq 0 ] || { tail -30 "$work/vendor.log" | tr -d '\r'; fail "msiexec /i over an existing vendor folder: exit $status"; }
[ -f "$folder/kuvoproxy.exe" ] || fail "nothing installed beside an existing vendor folder"
wine msiexec /x "$(win "$unsigned/$msi")" /qn || fail "msiexec /x beside an existing vendor folder"
[ ! -e "$folder" ] || fail "the uninstall left $folder"
[ -d "$vendor" ] || fail "the uninstall removed a vendor folder that was there before the install"
rmdir "$vendor"
echo "msi: a vendor folder that was there before the install stays after the uninstall"

# 5. The README's deployment commands, as they stand, with this version's package.
scripts/readme-test.sh "$unsigned/$msi"
