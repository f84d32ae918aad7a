#!/usr/bin/env bash
# Installs what building and testing kuvoproxy needs on Debian 12, when it is
# missing: CMake, Ninja, the host compiler and GoogleTest's sources, the
# mingw-w64 cross compiler and Wine, clang with libFuzzer, clang-tidy and cppcheck,
# and for the release osslsigncode, openssl, unzip, wixl with msitools, and
# Python's olefile (Debian's python3-olefile, which /usr/bin/python3 runs),
# and tinyproxy, the real proxy the -test cases go through.
set -euo pipefail

packages=(cmake ninja-build g++ googletest g++-mingw-w64-x86-64-posix wine64 wine python3
  clang libclang-rt-14-dev clang-tidy cppcheck time osslsigncode openssl unzip wixl msitools
  python3-olefile tinyproxy python3-jsonschema python3-yaml nlohmann-json3-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq </dev/null
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" </dev/null >/dev/null
