#!/usr/bin/env bash
# Checks the release path:
#   1. the same sources built in two directories give the same kuvoproxy.exe,
#      byte for byte, and so does the test build in build/windows;
#   2. scripts/release.sh writes the zip, the exe and SHA256SUMS, and its exe
#      is that same build when the work tree is the commit;
#   3. scripts/release.sh --sign signs with a throwaway code-signing
#      certificate: osslsigncode verifies it, the zip holds the signed exe,
#      and the signed exe runs under Wine (WINEPREFIX must name a ready
#      prefix); a wrong password signs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kuvoproxy-release-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "release test FAILED: $*"; exit 1; }
sum() { sha256sum "$1" | cut -d' ' -f1; }

# 1. Two directories, of different depths.
for dir in "$work/a" "$work/deeper/b"; do
  mkdir -p "$dir"
  git ls-files -z | xargs -0 tar -cf - | tar -xf - -C "$dir"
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
scripts/release.sh >/dev/null 2>&1 || fail "scripts/release.sh"
(cd dist && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match"
[ "$(unzip -Z1 "dist/$zip" | sort | tr '\n' ' ')" = "README.md kuvoproxy.exe " ] ||
  fail "the zip holds $(unzip -Z1 "dist/$zip" | tr '\n' ' ')"
unzip -p "dist/$zip" kuvoproxy.exe >"$work/zipped.exe"
cmp -s "$work/zipped.exe" dist/kuvoproxy.exe || fail "the zip's exe is not dist/kuvoproxy.exe"
if [ -z "$(git status --porcelain --untracked-files=no)" ]; then
  [ "$(sum dist/kuvoproxy.exe)" = "$a" ] || fail "the release exe is not the plain build"
  echo "release: dist/$zip, its exe the plain build of $(git rev-parse --short HEAD)"
else
  echo "release: dist/$zip (work tree differs from HEAD: not compared with the plain build)"
fi

# 3. Signed, with a throwaway certificate.
export KUVO_SIGN_PASSWORD="throwaway-$RANDOM$RANDOM"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=kuvoproxy test signer" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$work/signer.key" -out "$work/signer.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" -out "$work/signer.pfx" \
  -passout env:KUVO_SIGN_PASSWORD
if KUVO_SIGN_PASSWORD=wrong scripts/release.sh --sign "$work/signer.pfx" >/dev/null 2>&1; then
  fail "a wrong password signed"
fi
[ ! -e dist/kuvoproxy.exe ] || fail "a failed signing left an exe in dist/"
scripts/release.sh --sign "$work/signer.pfx" >/dev/null 2>&1 || fail "scripts/release.sh --sign"
(cd dist && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match the signed release"
osslsigncode verify -CAfile "$work/signer.pem" -in dist/kuvoproxy.exe >"$work/verify.log" 2>&1 ||
  { cat "$work/verify.log"; fail "osslsigncode verify"; }
grep -qi "^Message digest algorithm *: *sha256" "$work/verify.log" || { cat "$work/verify.log"; fail "not a SHA-256 signature"; }
unzip -p "dist/$zip" kuvoproxy.exe >"$work/zipped.exe"
cmp -s "$work/zipped.exe" dist/kuvoproxy.exe || fail "the zip does not hold the signed exe"
status=0
out=$(wine dist/kuvoproxy.exe 2>/dev/null) || status=$?
[ "$status" -eq 255 ] && printf '%s' "$out" | grep -q "^Usage: " ||
  fail "the signed exe under Wine: exit status $status"
echo "signed: osslsigncode verifies dist/kuvoproxy.exe, and it runs under Wine"
