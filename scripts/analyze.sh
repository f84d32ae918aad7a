#!/usr/bin/env bash
# Static analysis of the project's own code: clang-tidy (configuration in
# .clang-tidy) over the native, the Windows and the fuzz builds' sources, and
# cppcheck. Any finding fails. Configures the presets it reads that are not
# configured yet (their compilation databases) and makes the Windows build's
# generated header of event messages when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in native windows fuzz; do
  [ -f "build/$preset/compile_commands.json" ] && continue
  echo "static analysis: configuring the $preset preset (cmake --preset $preset)"
  cmake --preset "$preset" >/dev/null ||
    { echo "static analysis: cmake --preset $preset failed; run it first"; exit 1; }
done
[ -f build/windows/generated/kuvoproxy_events.h ] ||
  cmake --build --preset windows --target kuvoproxy_events >/dev/null ||
  { echo "static analysis: run cmake --build --preset windows first"; exit 1; }

jobs=$(nproc)
status=0

tidy() {  # tidy BUILD_DIR [EXTRA_ARG...] -- FILE...
  local build=$1
  shift
  local extra=()
  while [ "$1" != "--" ]; do extra+=("--extra-arg=$1"); shift; done
  shift
  [ $# -gt 0 ] || return 0
  printf '%s\n' "$@" | xargs -P "$jobs" -n 1 clang-tidy -p "$build" --quiet "${extra[@]}" \
    >>"$log" 2>&1 || status=1
}

log=$(mktemp)
trap 'rm -f "$log"' EXIT

mapfile -t portable < <(git ls-files 'src/*.cc' | grep -v -- '-win32\.cc$')
mapfile -t windows < <(git ls-files 'src/*-win32.cc' 'tests/e2e/*.cc' 'bench/*.cc')
mapfile -t fuzzers < <(git ls-files 'fuzz/*.cc')

# clang analyses the Windows sources as the mingw-w64 compiler sees them.
mingw_includes=()
while read -r dir; do mingw_includes+=("-isystem$dir"); done < <(
  echo | x86_64-w64-mingw32-g++-posix -xc++ -E -v - 2>&1 |
    sed -n '/#include <...> search starts here/,/End of search/p' | grep '^ /.*/c++' | sed 's/^ //')

tidy build/native -- "${portable[@]}"
tidy build/windows --target=x86_64-w64-mingw32 -nostdinc++ "${mingw_includes[@]}" -- "${windows[@]}"
tidy build/fuzz -- "${fuzzers[@]}"
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^$' "$log" || true

cppcheck --quiet --error-exitcode=1 --enable=warning,style,performance,portability \
  --std=c++17 --language=c++ --library=googletest --library=windows --inline-suppr --suppressions-list=.cppcheck-suppressions \
  -I src -I tests/e2e -D__GNUC__ \
  "${portable[@]}" "${windows[@]}" "${fuzzers[@]}" || status=1

if [ $status -eq 0 ]; then
  echo "static analysis: clean (clang-tidy and cppcheck)"
else
  echo "static analysis: findings above"
fi
exit $status
