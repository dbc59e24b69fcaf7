#!/usr/bin/env bash
# Runs a Windows program under Wine for the cross build (the toolchain's
# emulator): in a Wine prefix of the build (SKIFFLINE_WINEPREFIX, else
# WINEPREFIX, else build-windows/wine), created on first use without a
# display or prompts, and without Wine's own chatter.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${SKIFFLINE_WINEPREFIX:-${WINEPREFIX:-$here/build-windows/wine}}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts; no window for crash dialogs.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}
export WINEARCH=${WINEARCH:-win32}
unset DISPLAY
if [ ! -f "$WINEPREFIX/.skiffline-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.skiffline-ready" ]; then
      wineboot -i >/dev/null 2>&1 || true
      wineserver -w || true
      # A crash prints its backtrace and ends the program; no dialog waits.
      wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
      wineserver -w || true
      touch "$WINEPREFIX/.skiffline-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# A crash ends in Wine's debugger, which prints a backtrace and lets the
# program exit with status 0: such a run is turned into a failure here.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
status=0
wine "$@" 2>"$errors" || status=$?
cat "$errors" >&2
if [ "$status" -eq 0 ] && grep -q '^wine: Unhandled' "$errors"; then
  echo "wine-run.sh: the program crashed (see the backtrace above)" >&2
  status=70
fi
exit "$status"
