# Sourced by the console tests: runs a Windows program on a console of its own
# (Wine's, on a pseudo-terminal made by script) and keeps what the screen showed.
#   on_console SCREEN_FILE WINE_RUN PROGRAM [ARGUMENT...]
# Returns the program's exit status; SCREEN_FILE holds the screen without
# script's own first line.
on_console() {
  local screen=$1 wine_run=$2 command
  shift 2
  command=$(printf "'%s' " "$wine_run" "$@")
  local raw status=0
  raw=$(mktemp)
  script -qec "$command" "$raw" </dev/null >/dev/null 2>&1 || status=$?
  sed 1d "$raw" >"$screen"
  rm -f "$raw"
  return "$status"
}
