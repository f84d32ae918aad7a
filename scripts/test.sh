#!/usr/bin/env bash
# Builds everything and runs every test:
#   1. the unit tests natively under AddressSanitizer and UBSan (gcc), and the
#      check that whole runs allocate nothing on the heap;
#   2. the same with clang, then each fuzz target for KUVO_FUZZ_SECONDS
#      (default 60);
#   3. clang-tidy and cppcheck over the project's code;
#   4. the Windows build's unit and end-to-end tests under Wine, in a Wine
#      prefix of this run's own;
#   5. the release path: the same exe from two directories, scripts/release.sh
#      unsigned and signed with a throwaway certificate.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake --preset native >/dev/null
cmake --build --preset native
ctest --preset native

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz
scripts/fuzz.sh "${KUVO_FUZZ_SECONDS:-60}"

cmake --preset windows >/dev/null
cmake --build --preset windows
scripts/analyze.sh

unset WINEPREFIX  # a prefix of its own, whatever the shell had
. scripts/wine-env.sh
ctest --preset windows
scripts/release-test.sh
