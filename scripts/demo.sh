#!/usr/bin/env bash
# A synchronization against the channel-server simulator, start to end:
# installs what is missing, builds, starts the simulator with the demo
# scenario on a free loopback port, writes a module folder whose channel.xml
# points at it, synchronizes a demo user twice (the scenario's second page
# carries a revocation), lists what arrived, shows one activity, downloads
# its files and main page, unpacks its form template, says where the
# database and the log are, and stops the simulator.
#
# Everything the demo writes is under build/demo/ (removed at the next run).
# At the end it prints the exports that point skiffline-host at the demo's
# data, so the README's commands go on from there; with --keep the simulator
# keeps running for them.
# SKIFFLINE_NO_INSTALL=1 skips the package step; SKIFFLINE_JOBS=N builds with
# N jobs (default: every core).
# usage: scripts/demo.sh [--keep]
set -euo pipefail
cd "$(dirname "$0")/.."
keep=0
for arg in "$@"; do
  case $arg in
    --keep) keep=1 ;;
    -h | --help) sed -n '2,/^# usage/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "demo: unknown argument $arg (usage: scripts/demo.sh [--keep])" >&2; exit 2 ;;
  esac
done
jobs=${SKIFFLINE_JOBS:-$(nproc)}
case $jobs in
  '' | *[!0-9]* | 0) echo "demo: SKIFFLINE_JOBS must be a positive number, not \"$jobs\"" >&2; exit 2 ;;
esac
source scripts/lib/packages.sh
source scripts/lib/simulator.sh
source scripts/lib/colour.sh

step "packages"
ensure_packages
step "build"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$jobs" --target skiffline module_files template_db skiffline-host skiffline-sim

demo=$PWD/build/demo
rm -rf "$demo"
mkdir -p "$demo/root"
cp -r build/module "$demo/module"
SIM=build/tools/sim/skiffline-sim
HOST=build/tools/host/skiffline-host
[ $keep = 1 ] || trap stop_simulator EXIT

step "simulator"
start_simulator tools/sim/scenarios/demo "$demo/module" "$demo/simulator.log"
echo "skiffline-sim (pid $SIM_PID) serves the demo scenario at $SIM_URL"
echo "module folder: $demo/module (channel.xml points at the simulator)"

# The demo user: a taxpayer of the scenario, using product family 05218307264915.
export SKIFFLINE_MODULE_DIR=$demo/module
export SKIFFLINE_SYSTEM_ROOT=$demo/root/
export SKIFFLINE_USER=demo
export SKIFFLINE_TAXPAYER=91330106MA2B3C4D5E
export SKIFFLINE_PRODUCT_CODE=KESTREL-DESKTOP-05218307264915
export SKIFFLINE_AREA_CODE=3301
# The token in a file of the demo's, so the exports below never show it.
od -An -tx1 -N8 /dev/urandom | tr -d ' \n' | sed 's/^/demo-/' >"$demo/token"
export SKIFFLINE_TOKEN_FILE=$demo/token
export SKIFFLINE_APP_KEY=demo-app-key

sync_or_stop() {
  "$HOST" sync && return 0
  echo "demo: the synchronization did not finish; the lines above say why" >&2
  exit 1
}
step "sync (first cycle)"
sync_or_stop
step "sync (second cycle: the rest of the list, with a revocation)"
sync_or_stop

step "list"
"$HOST" list
msgid=$("$HOST" --json list | grep -o '"messageId":[0-9]*,"activityId":10003,' | grep -o '[0-9]*' | head -1)
if [ -z "$msgid" ]; then
  echo "activity 10003 did not arrive" >&2
  exit 1
fi

step "show $msgid"
"$HOST" show "$msgid"
step "download $msgid (files and main page)"
"$HOST" download --main-page "$msgid"
step "template $msgid"
"$HOST" template "$msgid"

step "where things are"
"$HOST" info
echo "simulator log: $demo/simulator.log ($(grep -c ' -> ' "$demo/simulator.log") requests)"

step "go on from here"
echo "These point skiffline-host (and the README's commands) at the demo's data; paste them into your shell:"
echo
echo "  export PATH=\"$PWD/build/tools/host:$PWD/build/tools/sim:\$PATH\""
for name in SKIFFLINE_MODULE_DIR SKIFFLINE_SYSTEM_ROOT SKIFFLINE_USER SKIFFLINE_TAXPAYER SKIFFLINE_PRODUCT_CODE \
  SKIFFLINE_AREA_CODE SKIFFLINE_TOKEN_FILE SKIFFLINE_APP_KEY; do
  echo "  export $name=\"${!name}\""
done
echo
if [ $keep = 1 ]; then
  echo "The simulator keeps running at $SIM_URL (pid $SIM_PID): try skiffline-host sync, list, show $msgid."
  echo "Stop it with: kill $SIM_PID"
else
  stop_simulator
  echo "simulator stopped (scripts/demo.sh --keep leaves it running for the commands above)"
fi
