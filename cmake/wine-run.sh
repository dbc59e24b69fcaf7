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
# SKIFFLINE_TEST_CODE_PAGE=936 runs the program as a Chinese Windows would:
# Wine takes the ANSI code page from the locale. LC_ALL alone is enough for
# Wine; the glibc locale (made once beside the prefix where the system has
# none) keeps the shells and libraries of the run from complaining of it.
# The variables go to wine alone: this shell would warn of a locale that only
# LOCPATH finds.
launch=()
case ${SKIFFLINE_TEST_CODE_PAGE:-} in
  "") locale= ;;
  936) locale=zh_CN.UTF-8 ;;
  *) echo "wine-run.sh: no locale known for code page $SKIFFLINE_TEST_CODE_PAGE" >&2; exit 2 ;;
esac
if [ -n "$locale" ]; then
  if ! locale -a 2>/dev/null | grep -qix "${locale%%.*}.utf-\?8"; then
    localedir=$WINEPREFIX-locale
    (
      flock 9
      # Made aside and moved into place, so no run finds half of it.
      [ -d "$localedir/$locale" ] || { mkdir -p "$localedir" &&
        localedef -i "${locale%%.*}" -f UTF-8 "$localedir/.$locale.$$" >/dev/null 2>&1 &&
        mv "$localedir/.$locale.$$" "$localedir/$locale"; } || rm -rf "$localedir/.$locale.$$"
    ) 9>"$WINEPREFIX.lock"
    [ -d "$localedir/$locale" ] && launch+=("LOCPATH=$localedir")
  fi
  launch=(env "${launch[@]}" "LANG=$locale" "LC_ALL=$locale")
fi
# A crash ends in Wine's debugger, which prints a backtrace and lets the
# program exit with status 0: such a run is turned into a failure here.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
status=0
"${launch[@]}" wine "$@" 2>"$errors" || status=$?
cat "$errors" >&2
if [ "$status" -eq 0 ] && grep -q '^wine: Unhandled' "$errors"; then
  echo "wine-run.sh: the program crashed (see the backtrace above)" >&2
  status=70
fi
exit "$status"
