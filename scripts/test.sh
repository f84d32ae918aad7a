#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests natively under
# AddressSanitizer and UBSan, then the Windows build's unit and end-to-end
# tests under Wine, in a Wine prefix of this run's own.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake --preset native >/dev/null
cmake --build --preset native
ctest --preset native

cmake --preset windows >/dev/null
cmake --build --preset windows
. scripts/wine-env.sh
ctest --preset windows
