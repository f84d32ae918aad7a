# Sourced: gives this shell a Wine prefix with a warm, persistent server, and
# stops that server when the shell exits if this shell started it (a server
# another shell runs in the same prefix is left to it). A WINEPREFIX already
# set is kept (made ready first if it is not) and left in place at the exit;
# otherwise a new prefix of this shell's own is made and removed at the exit.
# Scripts that need a machine of their own unset WINEPREFIX before they
# source this.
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
kuvo_wine_own_server=
kuvo_wine_cleanup() {
  if [ -n "$kuvo_wine_own_server" ]; then wineserver -k </dev/null >/dev/null 2>&1 || true; fi
  if [ -n "$kuvo_wine_own_prefix" ]; then rm -rf "$WINEPREFIX"; fi
}
trap kuvo_wine_cleanup EXIT
if [ ! -f "$WINEPREFIX/.kuvoproxy-ready" ]; then
  # Let the first boot end completely (else its second service manager loses
  # services registered next).
  wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w </dev/null >/dev/null 2>&1
fi
# Keep one server alive for the whole run. wineserver ends with 2 when a
# server runs in the prefix already: another shell's, which it keeps.
kuvo_wine_status=0
wineserver -p </dev/null >/dev/null 2>&1 || kuvo_wine_status=$?
if [ "$kuvo_wine_status" -eq 0 ] || [ -n "$kuvo_wine_own_prefix" ]; then kuvo_wine_own_server=1; fi
wine cmd /c exit </dev/null >/dev/null 2>&1
touch "$WINEPREFIX/.kuvoproxy-ready"
