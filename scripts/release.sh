#!/usr/bin/env bash
# Builds the release of the commit checked out (HEAD) from a clean export of
# it, and writes
#   dist/kuvoproxy-<version>-win64.zip   kuvoproxy.exe and README.md
#   dist/kuvoproxy.exe                   the same exe
#   dist/SHA256SUMS                      for both, as `sha256sum -c` reads it
#
#   scripts/release.sh                   unsigned: the exe is byte for byte a
#                                        plain build of the commit
#   scripts/release.sh --sign FILE.pfx   Authenticode-signs the exe (SHA-256)
#                                        before it is zipped and summed; the
#                                        PFX's password comes from the
#                                        environment variable KUVO_SIGN_PASSWORD
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

pfx=
case "${1:-}" in
  "") ;;
  --sign)
    [ $# -eq 2 ] || { echo "usage: scripts/release.sh [--sign FILE.pfx]" >&2; exit 2; }
    pfx=$(realpath "$2")
    [ -f "$pfx" ] || { echo "release: no such file: $2" >&2; exit 2; }
    [ -n "${KUVO_SIGN_PASSWORD+set}" ] ||
      { echo "release: set KUVO_SIGN_PASSWORD to the password of $2" >&2; exit 2; }
    ;;
  *) echo "usage: scripts/release.sh [--sign FILE.pfx]" >&2; exit 2 ;;
esac

scripts/install-deps.sh

commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release: the work tree has uncommitted changes; the release is built from $commit alone" >&2
fi
version=$(sed -n 's/^project(kuvoproxy VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }
zip=kuvoproxy-$version-win64.zip
# Nothing of an earlier release stays behind when this one fails.
mkdir -p "$root/dist"
rm -f "$root/dist/$zip" "$root/dist/kuvoproxy.exe" "$root/dist/SHA256SUMS"

work=$(mktemp -d "${TMPDIR:-/tmp}/kuvoproxy-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
git archive --format=tar HEAD | tar -x -C "$work"
(
  cd "$work"
  cmake --preset windows -DKUVO_BUILD_TESTS=OFF >/dev/null
  cmake --build --preset windows --target kuvoproxy >/dev/null
)
exe=$work/build/windows/kuvoproxy.exe

if [ -n "$pfx" ]; then
  # The password goes to osslsigncode through a pipe, never on a command line.
  osslsigncode sign -pkcs12 "$pfx" -readpass <(printf '%s' "$KUVO_SIGN_PASSWORD") -h sha256 \
    -n "QEZ HRN kuvoproxy" -in "$exe" -out "$exe.signed" >/dev/null
  mv "$exe.signed" "$exe"
fi

# The files in the zip carry the commit's time, as git archive gave README.md.
touch -d "@$(git log -1 --format=%ct HEAD)" "$exe"
(cd "$work/build/windows" && cpack -G ZIP >/dev/null)
cp "$work/build/windows/$zip" "$exe" "$root/dist/"
(cd "$root/dist" && sha256sum "$zip" kuvoproxy.exe >SHA256SUMS)
echo "release $version of $commit${pfx:+, signed}:"
sed 's/^/  /' "$root/dist/SHA256SUMS"
