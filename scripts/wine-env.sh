# Sourced: gives this shell a Wine prefix with a warm, persistent server, and
# stops the server when the shell exits. A WINEPREFIX already set is kept (made
# ready first if it is not) and left in place at the exit; otherwise a new
# prefix of this shell's own is made and removed at the exit. Scripts that
# need a machine of their own unset WINEPREFIX before they source this.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ -n "${WINEPREFIX:-}" ]; then
  kuvo_wine_own_prefix=
  mkdir -p "$WINEPREFIX"
else
  kuvo_wine_own_prefix=1
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kuvoproxy-wine.XXXXXX")
fi
export WINEPREFIX
kuvo_wine_cleanup() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  if [ -n "$kuvo_wine_own_prefix" ]; then rm -rf "$WINEPREFIX"; fi
}
trap kuvo_wine_cleanup EXIT
if [ ! -f "$WINEPREFIX/.kuvoproxy-ready" ]; then
  # Let the first boot end completely (else its second service manager loses
  # services registered next).
  wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w </dev/null >/dev/null 2>&1
fi
# Keep one server alive for the whole run.
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
touch "$WINEPREFIX/.kuvoproxy-ready"
