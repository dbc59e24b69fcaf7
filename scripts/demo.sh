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
# SKIFFLINE_NO_INSTALL=1 skips the package step.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
source scripts/lib/simulator.sh
source scripts/lib/colour.sh

step "packages"
ensure_packages
step "build"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target skiffline module_files template_db skiffline-host skiffline-sim

demo=$PWD/build/demo
rm -rf "$demo"
mkdir -p "$demo/root"
cp -r build/module "$demo/module"
SIM=build/tools/sim/skiffline-sim
HOST=build/tools/host/skiffline-host
trap stop_simulator EXIT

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
SKIFFLINE_TOKEN=demo-$(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')
SKIFFLINE_APP_KEY=demo-app-key
export SKIFFLINE_TOKEN SKIFFLINE_APP_KEY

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
stop_simulator
echo "simulator stopped"
