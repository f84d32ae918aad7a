#!/usr/bin/env bash
# Installs what building and testing kuvoproxy needs on Debian 12, when it is
# missing: CMake, Ninja, the host compiler and GoogleTest's sources, the
# mingw-w64 cross compiler and Wine, clang with libFuzzer, clang-tidy and cppcheck,
# and for the release osslsigncode, openssl, unzip, wixl with msitools, and
# Python's olefile (Debian's python3-olefile, which /usr/bin/python3 runs),
# and tinyproxy, the real proxy the -test cases go through; and, when asked,
# the SPDX project's validator (spdx-tools from PyPI, pinned), which the
# release test runs, in a virtual environment of its own under the user's
# cache (Debian's Python takes no pip installs into the system). A release
# alone needs nothing from PyPI.
#
#   scripts/install-deps.sh                    installs what is missing
#   scripts/install-deps.sh --spdx-validator   the same and the validator,
#                                              then prints the validator's path
set -euo pipefail

spdx_tools=spdx-tools==0.8.5
spdx_venv=${XDG_CACHE_HOME:-$HOME/.cache}/kuvoproxy/${spdx_tools/==/-}
print_validator=
case "${1:-}" in
  --spdx-validator) print_validator=1 ;;
  "") ;;
  *) echo "usage: scripts/install-deps.sh [--spdx-validator]" >&2; exit 2 ;;
esac

# The virtual environment is made once, under a lock (runs at the same time
# wait for the first), and counts only when pip ended well.
spdx_validator() {
  [ -n "$print_validator" ] || return 0
  mkdir -p "$(dirname "$spdx_venv")"
  (
    flock 9
    if [ ! -e "$spdx_venv/.installed" ]; then
      rm -rf "$spdx_venv"
      /usr/bin/python3 -m venv "$spdx_venv" >&2
      "$spdx_venv/bin/pip" install -q --disable-pip-version-check "$spdx_tools" </dev/null >&2
      touch "$spdx_venv/.installed"
    fi
  ) 9>"$spdx_venv.lock"
  echo "$spdx_venv/bin/pyspdxtools"
}

packages=(cmake ninja-build g++ googletest g++-mingw-w64-x86-64-posix wine64 wine python3
  clang libclang-rt-14-dev clang-tidy cppcheck time osslsigncode openssl unzip wixl msitools
  python3-olefile tinyproxy python3-jsonschema python3-yaml nlohmann-json3-dev python3-venv)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  spdx_validator
  exit 0
fi

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq </dev/null
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" </dev/null >/dev/null
spdx_validator
