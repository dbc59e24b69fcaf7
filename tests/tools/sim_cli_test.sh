#!/usr/bin/env bash
# skiffline-sim's command line: usage errors, a missing scenario, a port in
# use, and a start and stop with its first and last lines.
# usage: sim_cli_test.sh SIM MODULE_DIR SOURCE_DIR
SIM=$1
source "$3/scripts/lib/simulator.sh"
source "$3/tests/tools/lib.sh"
prepare_module "$2"

run 0 "$SIM" --help; has "--fail-rate P"
run 0 "$SIM" --version; has "skiffline-sim 0."
run 2 "$SIM" --port 70000; has "--port takes 0 to 65535"
run 2 "$SIM" --fail-rate 1.5; has "--fail-rate takes a number from 0 to 1"
run 2 "$SIM" --latency soon
run 2 "$SIM" --bogus 1; has "unknown option"
run 1 "$SIM" --scenario "$WORK/nothing" --port 0; has "cannot read $WORK/nothing/scenario.json"

start_simulator "$3/tools/sim/scenarios/demo" "$WORK/module" "$WORK/sim.log" --latency 10 || fail "no simulator"
OUT=$(cat "$WORK/sim.log")
has 'scenario "demo" (37 activities, 6 feedback, page size 20)'; has "latency 10 ms, fail rate 0.00"
grep -q "addr=\"$SIM_URL/taxBureau\"" "$WORK/module/channel/channel.xml" || fail "channel.xml not pointed at $SIM_URL"
port=${SIM_URL##*:}
run 1 "$SIM" --port "$port"; has "cannot listen on 127.0.0.1:$port: the port is in use"
stop_simulator
OUT=$(cat "$WORK/sim.log"); has "skiffline-sim: stopped after 0 receipts"
echo "PASS"
