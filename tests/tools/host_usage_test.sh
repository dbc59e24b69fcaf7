#!/usr/bin/env bash
# skiffline-host: exit codes, settings and secrets, and the commands that
# need no synchronization (info, list), against the built module.
# usage: host_usage_test.sh HOST SIM MODULE_DIR SOURCE_DIR
HOST=$1 SIM=$2
source "$4/scripts/lib/simulator.sh"
source "$4/tests/tools/lib.sh"
prepare_module "$3"
M=(--module-dir "$WORK/module")

# Usage errors are 2, with a word on what was wrong.
run 2 "$HOST"
run 0 "$HOST" --help; has "Exit status:"; has "  0 ok, 1 the operation failed"
run 2 "$HOST" "${M[@]}" frobnicate; has "unknown command frobnicate"; lacks "did you mean"
run 2 "$HOST" "${M[@]}" snyc; has "unknown command snyc (did you mean sync?)"
run 0 "$HOST" sync --help; has "usage: skiffline-host [options] sync"; has "Options of sync:"
run 2 "$HOST" help frobnicate; has "unknown command frobnicate"
run 2 "$HOST" "${M[@]}" --token abc --user u sync; has "never taken from the command line"; lacks "abc"
run 2 "$HOST" "${M[@]}" list; has "no user"
run 2 "$HOST" "${M[@]}" --user u show 1; has "no token"
export SKIFFLINE_USER=demo SKIFFLINE_TAXPAYER=91330106MA2B3C4D5E
echo -n "file-token-5e8c" >"$WORK/token"
run 2 "$HOST" "${M[@]}" --token-file "$WORK/token" show 1 2
run 2 "$HOST" "${M[@]}" --token-file "$WORK/token" read 1 x
run 2 "$HOST" "${M[@]}" --timeout soon --token-file "$WORK/token" sync
# A token file that is not there stops what needs the token, and is told by info.
run 2 "$HOST" "${M[@]}" --token-file "$WORK/nothing" show 1; has "cannot read $WORK/nothing: no such file"
run 0 "$HOST" "${M[@]}" --token-file "$WORK/nothing" info; has "token:           cannot read $WORK/nothing: no such file"

# Values the module would take but that mean nothing are refused, with the ones that do.
run 2 "$HOST" "${M[@]}" --token-file "$WORK/token" read 3 7; has "read state 7 is not one of 0 (unread), 1 (read)"
run 2 "$HOST" "${M[@]}" --token-file "$WORK/token" handle 3 -1
has "content state -1 is not one of 0 (not handled), 1 (being handled), 2 (handled)"
run 2 "$HOST" "${M[@]}" --token-file "$WORK/token" receipt 3 --type 99
has "receipt type 99 is not one of 0 (delivered), 1 (opened), 2 (handled)"

# --version names the module it would load and the version that file carries.
run 0 "$HOST" "${M[@]}" --version; has "module $WORK/module/"; has ": 0."; lacks "no version found"

# A folder without the library fails the operation, not the usage.
run 1 "$HOST" --module-dir "$WORK/root" list; has "cannot load"

# info: where things are; the token only by its length.
run 0 "$HOST" "${M[@]}" --token-file "$WORK/token" info
has "$WORK/root/quarvel/log/skiffline.log"; has "quarvel/common/proxy.ini"; has "set, 15 characters"; lacks "5e8c"
run 0 "$HOST" "${M[@]}" --json info; has "\"moduleDir\":\"$WORK/module/\""

# list: the user's database, made from the template on first use.
run 0 "$HOST" "${M[@]}" list; has_path "0 activities in $WORK/root/"
run 0 "$HOST" "${M[@]}" --json list; has '"activities":[]'

# --server points a private copy of the module folder at one address, removed afterwards.
run 0 "$HOST" "${M[@]}" --server http://127.0.0.1:9 --json info
has '"servers":"taxBureau http://127.0.0.1:9/taxBureau, kestrel http://127.0.0.1:9/kestrel, localTaxBureau http://127.0.0.1:9/localTaxBureau"'
copy=$(native_path "$(grep -o '"moduleDir":"[^"]*"' <<<"$OUT" | cut -d'"' -f4)")
case $copy in /tmp/skiffline-host-* | */Temp/skiffline-host-*) ;; *) fail "no private module folder: $OUT" ;; esac
[ ! -e "$copy" ] || fail "$copy was left behind"

# Without a system root the host looks where the module does: $HOME on POSIX,
# the system drive on Windows.
if [ -e "$3/Skiffline.dll" ]; then root=C:/; else root=$WORK/home/; fi
mkdir -p "$WORK/home"
run 0 env -u SKIFFLINE_SYSTEM_ROOT -u SKIFFLINE_USER HOME="$WORK/home" SKIFFLINE_LOG_DIR="$WORK/log" "$HOST" "${M[@]}" --json info
has "\"proxyIni\":\"${root}quarvel/common/proxy.ini\""; has "\"log\":\"$WORK/log/skiffline.log\""

# A Windows system root written with "\\" comes back in the one form the host prints.
if [ -e "$3/Skiffline.dll" ]; then
  run 0 env SKIFFLINE_SYSTEM_ROOT="Z:${WORK//\//\\}\\root\\" "$HOST" "${M[@]}" info
  has "proxy.ini:       Z:$WORK/root/quarvel/common/proxy.ini"; lacks '\quarvel'
fi

# Folders below a name outside every ANSI code page, given through the
# environment and the command line, reach the files as they are.
foreign=$WORK/€😀ﬀ한
mkdir -p "$foreign/root" && cp -r "$3" "$foreign/module"
run 1 env SKIFFLINE_SYSTEM_ROOT="$foreign/root/" "$HOST" --module-dir "$foreign/module" doctor
has "ok      module library: $foreign/module/"; has "ok      deployment files: 7 present and parsed"
has "channel.taxbureau.example.invalid is a .invalid placeholder"
has "ok      data root: $foreign/root/quarvel/ is writable"; has "ok      log folder: $foreign/root/quarvel/log/ is writable"
[ -d "$foreign/root/quarvel/log" ] || fail "doctor did not make $foreign/root/quarvel/log"

# The simulator is reached; without an engine the cycle is refused at once.
start_simulator "$4/tools/sim/scenarios/demo" "$WORK/module" "$WORK/sim.log" || fail "no simulator"
export SKIFFLINE_TOKEN=env-token-91d2
run_sync_code=0
OUT=$("$HOST" "${M[@]}" --timeout 60 sync 2>&1) || run_sync_code=$?
if grep -q "CChannelProxy::GetRemoteData.*operation not available" "$WORK/root/quarvel/log/skiffline.log"; then
  [ "$run_sync_code" -eq 1 ] || fail "sync without an engine ended with $run_sync_code"
  has "has no synchronization"
fi
lacks "91d2"
! grep -q "91d2\|5e8c" "$WORK/root/quarvel/log/skiffline.log" "$WORK/sim.log" || fail "a token reached a log"
echo "PASS"
