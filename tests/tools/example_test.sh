#!/usr/bin/env bash
# The developer guide's minimal host synchronizes against the simulator and
# prints what it was told. Skipped (77) when the module has no engine.
# usage: example_test.sh EXAMPLE SIM MODULE_DIR SOURCE_DIR
EXAMPLE=$1 SIM=$2
source "$4/scripts/lib/simulator.sh"
source "$4/tests/tools/lib.sh"
prepare_module "$3"
start_simulator "$4/tools/sim/scenarios/demo" "$WORK/module" "$WORK/sim.log" || fail "no simulator"
# The module reads its settings from the folder it was loaded from.
SKIFFLINE_TOKEN=example-token "$EXAMPLE" "$WORK/module" 91330106MA2B3C4D5E >"$WORK/out" 2>&1 &
pid=$!
while kill -0 $pid 2>/dev/null; do
  if grep -q "CChannelProxy::GetRemoteData.*operation not available" "$WORK/root/quarvel/log/skiffline.log" 2>/dev/null; then
    kill $pid; wait $pid 2>/dev/null
    skip_without_engine
  fi
  sleep 0.2
done
wait $pid; code=$?
OUT=$(cat "$WORK/out")
[ $code -eq 0 ] || fail "the example ended with $code: $OUT"
has "origin 0: 关于做好个人所得税综合所得年度汇算的通知"
has "synchronization finished"
echo "PASS"
