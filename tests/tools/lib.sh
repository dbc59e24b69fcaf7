# Helpers of the tool tests (sourced). Each test gets a fresh folder under
# $WORK, removed on exit, and stops the simulator it started.
set -uo pipefail
WORK=$(mktemp -d /tmp/skiffline-tooltest-XXXXXX)
cleanup() {
  stop_simulator 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# run CODE CMD...: runs the command, keeping its output in $OUT, and checks its exit code.
run() {
  local want=$1 code
  shift
  OUT=$("$@" 2>&1)
  code=$?
  [ "$code" -eq "$want" ] || fail "exit code $code, wanted $want: $*
$OUT"
}

# A path a Windows program printed ("C:/..."), as the shell can reach it under Wine.
native_path() {
  case $1 in
    [A-Za-z]:[/\\]*) if command -v winepath >/dev/null 2>&1; then winepath -u "$1" 2>/dev/null; else echo "$1"; fi ;;
    *) echo "$1" ;;
  esac
}

has() { grep -qF -- "$1" <<<"$OUT" || fail "output lacks \"$1\":
$OUT"; }
# has for text holding a path the module composed, which on Windows uses "\" where the test writes "/".
has_path() { tr '\\' / <<<"$OUT" | grep -qF -- "$1" || fail "output lacks \"$1\" (either separator):
$OUT"; }
lacks() { ! grep -qF -- "$1" <<<"$OUT" || fail "output holds \"$1\":
$OUT"; }

# A module folder of its own and a system root, so nothing touches $HOME.
prepare_module() {
  cp -r "$1" "$WORK/module"
  mkdir -p "$WORK/root"
  export SKIFFLINE_SYSTEM_ROOT=$WORK/root/
  unset SKIFFLINE_LOG_DIR SKIFFLINE_MODULE_DIR SKIFFLINE_SERVER SKIFFLINE_TOKEN SKIFFLINE_TOKEN_FILE \
    SKIFFLINE_APP_KEY SKIFFLINE_APP_KEY_FILE SKIFFLINE_USER SKIFFLINE_TAXPAYER
}

# The demo scenario's user on the module folder of prepare_module, with a
# token and an app key of the test's own (each test's, so a leak is traced).
use_demo_user() {
  export SKIFFLINE_MODULE_DIR=$WORK/module SKIFFLINE_USER=demo SKIFFLINE_TAXPAYER=91330106MA2B3C4D5E
  export SKIFFLINE_PRODUCT_CODE=KESTREL-DESKTOP-05218307264915 SKIFFLINE_AREA_CODE=3301
  export SKIFFLINE_TOKEN=$1 SKIFFLINE_APP_KEY=$2
}

# Exits with ctest's skip code when the module said it has no synchronization.
skip_without_engine() {
  if grep -q "CChannelProxy::GetRemoteData.*operation not available" "$WORK/root/quarvel/log/skiffline.log" 2>/dev/null; then
    echo "SKIP: this module build has no synchronization engine"
    exit 77
  fi
}
