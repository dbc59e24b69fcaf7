#!/usr/bin/env bash
# skiffline-host when things go wrong, as a person meets it: a server that is
# not there, the shipped placeholder servers, a log or database the module
# cannot write, a refused token, a simulator
# stopped in the middle of a cycle, and doctor on a broken and a sound setup.
# Each says why, with exit code 1 and, under --json, a JSON object on stdout.
# Skipped (77) when the module has no synchronization engine.
# usage: host_fail_test.sh HOST SIM MODULE_DIR SOURCE_DIR
HOST=$1 SIM=$2
source "$4/scripts/lib/simulator.sh"
source "$4/tests/tools/lib.sh"
prepare_module "$3"
use_demo_user fail-token-3a9e fail-app-key-b71c

# stdout only: it must be one JSON object.
json() { OUT=$("$@" 2>/dev/null); CODE=$?; }

# No server at the address: not a success.
OUT=$("$HOST" --server http://127.0.0.1:1 --timeout 60 sync 2>&1); code=$?
skip_without_engine
[ $code -eq 1 ] || fail "sync against a dead server ended with $code: $OUT"
has "origin 0 (national tax bureau): 2 of 2 requests failed: could not connect to 127.0.0.1:1"
has "origin 1 (kestrel platform): 2 of 2 requests failed: could not connect to 127.0.0.1:1"
has "ended with errors"; lacks "finished in"
json "$HOST" --server http://127.0.0.1:1 --json sync
[ "$CODE" -eq 1 ] || fail "--json sync ended with $CODE"
[ "${OUT:0:11}" = '{"ok":false' ] || fail "not one JSON object: $OUT"
has '"errors":["origin 0 (national tax bureau): 2 of 2 requests failed: could not connect to 127.0.0.1:1"'
has '"origin":0,"name":"national tax bureau","requests":2,"failed":2,"stored":0,"announced":0,"reason":"could not connect to 127.0.0.1:1"'
[ "$(grep -c . <<<"$OUT")" -eq 1 ] || fail "more than one line on stdout: $OUT"

# The shipped module folder: its hosts are .invalid placeholders.
run 1 env -u SKIFFLINE_MODULE_DIR "$HOST" --module-dir "$3" sync
has "could not resolve channel.taxbureau.example.invalid (a .invalid placeholder, not a server)"

# Origin 1 without an app key is skipped, and said to be.
start_simulator "$4/tools/sim/scenarios/demo" "$WORK/module" "$WORK/sim.log" || fail "no simulator"
OUT=$(env -u SKIFFLINE_APP_KEY "$HOST" sync 2>&1) || fail "a sync without app key failed: $OUT"
has "origin 1 (kestrel platform): activity list skipped: no app key in the pull's settings"
has "warning: no app key"
json env -u SKIFFLINE_APP_KEY "$HOST" --json sync
has '"ok":true'; has '"skipped":"no app key in the pull'"'"'s settings"'
# Quiet: nothing on stdout; verbose: the module's lines of the command on stderr.
run 0 "$HOST" --quiet sync; [ -z "$("$HOST" -q sync 2>/dev/null)" ] || fail "--quiet printed on stdout"
OUT=$("$HOST" -v sync 2>&1 >/dev/null); has "  | "; has "CChannelTask::Process"; has "cycle summary taxpayer=91330106MA2B3C4D5E"

# What the module could not write is a failure, though every request was answered:
# a log that cannot be written (no summary of the cycle), a database that cannot be made.
echo "a file" >"$WORK/file"
run 1 env SKIFFLINE_LOG_DIR="$WORK/file/log" "$HOST" sync
has "the module wrote no summary of the cycle: its log $WORK/file/log/skiffline.log could not be written"
mkdir -p "$WORK/blocked/quarvel" && echo "a file" >"$WORK/blocked/quarvel/Postroom"
run 1 env SKIFFLINE_SYSTEM_ROOT="$WORK/blocked/" SKIFFLINE_LOG_DIR="$WORK/log" "$HOST" --json sync
has "the user's database $WORK/blocked/quarvel/Postroom/data/demo/content.db could not be made"
stop_simulator

# A token the server refuses.
start_simulator "$4/tools/sim/scenarios/refuse-token" "$WORK/module" "$WORK/sim.log" || fail "no simulator"
run 1 "$HOST" sync; has "failed: HTTP 401 from 127.0.0.1:"; has "(the token was not accepted)"
stop_simulator

# A simulator stopped while the cycle waits for its answers.
start_simulator "$4/tools/sim/scenarios/demo" "$WORK/module" "$WORK/sim.log" --latency 1500 || fail "no simulator"
"$HOST" sync >"$WORK/killed.out" 2>&1 &
host_pid=$!
sleep 0.5
stop_simulator
wait $host_pid; code=$?
OUT=$(cat "$WORK/killed.out")
[ $code -eq 1 ] || fail "sync with a stopped simulator ended with $code: $OUT"
has "requests failed"

# Failures of other commands: a reason, and JSON under --json; a bad id is usage.
run 1 "$HOST" show 999; has "cannot read the activity with message id 999: no activity has it in"
json "$HOST" --json show 999
[ "$CODE" -eq 1 ] && has '"ok":false,"error":"cannot read the activity with message id 999' || fail "--json show 999: $OUT"
run 2 "$HOST" show abc; has "not a message id: abc"
json "$HOST" --json history 12x; [ "$CODE" -eq 2 ] && has '"usage":"not a message id: 12x' || fail "$OUT"

# doctor: the shipped folder names its placeholders; a sound setup passes.
run 1 env -u SKIFFLINE_MODULE_DIR "$HOST" --module-dir "$3" doctor
has "PROBLEM channel server of origin 0: channel.taxbureau.example.invalid is a .invalid placeholder"
has "ok      deployment files: 7 present and parsed"
start_simulator "$4/tools/sim/scenarios/demo" "$WORK/module" "$WORK/sim.log" || fail "no simulator"
run 0 "$HOST" doctor; has "all checks passed"; has "passes its quick check; 0 receipts waiting to be sent"
json "$HOST" --json doctor; [ "$CODE" -eq 0 ] && has '"ok":true,' || fail "--json doctor: $OUT"
stop_simulator
run 1 "$HOST" doctor; has "could not connect to 127.0.0.1:"
database=$WORK/root/quarvel/Postroom/data/demo/content.db
head -c 4096 "$database" >"$WORK/head" && { cat "$WORK/head"; head -c 20000 /dev/zero; } >"$database"
echo "garbage" >"$WORK/module/channel/WebAPI.xml"
run 1 env -u SKIFFLINE_APP_KEY "$HOST" --json doctor
has '"id":"database","check":"user database","level":"problem","ok":false'
has '"id":"module.file.channel/WebAPI.xml","check":"deployment file channel/WebAPI.xml","level":"problem"'
has '"id":"settings.appkey","check":"app key","level":"warning"'

! grep -q "3a9e\|b71c" "$WORK/sim.log" "$WORK/root/quarvel/log/skiffline.log" || fail "a secret reached a log"
echo "PASS"
