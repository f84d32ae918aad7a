# Sourced: gives this shell a new Wine prefix of its own with a warm,
# persistent server, and removes both when the shell exits.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kuvoproxy-wine.XXXXXX")
export WINEPREFIX
kuvo_wine_cleanup() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap kuvo_wine_cleanup EXIT
# Let the first boot end completely (else its second service manager loses
# services registered next), then keep one server alive for the whole run.
wineboot -i </dev/null >/dev/null 2>&1
wineserver -w </dev/null >/dev/null 2>&1
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
touch "$WINEPREFIX/.kuvoproxy-ready"
