#!/usr/bin/env bash
# doctor on setups that are broken in the ways a support engineer meets:
# each cause named once, with a hint, problems apart from warnings, and the
# servers asked with the user's token as a sync would ask them.
# usage: host_doctor_test.sh HOST SIM MODULE_DIR SOURCE_DIR
HOST=$1 SIM=$2
source "$4/scripts/lib/simulator.sh"
source "$4/tests/tools/lib.sh"
prepare_module "$3"
use_demo_user doctor-token-7c1f doctor-key-2b9d
count() { grep -c -- "$1" <<<"$OUT"; }
xml=$WORK/module/channel/channel.xml

# A missing module folder is one problem, not one for each file it would hold.
run 1 "$HOST" --module-dir "$WORK/nowhere" doctor
has "PROBLEM module folder: $WORK/nowhere/ does not exist"
[ "$(count '^PROBLEM')" -eq 1 ] || fail "a missing module folder gave more than one problem: $OUT"

start_simulator "$4/tools/sim/scenarios/demo" "$WORK/module" "$WORK/sim.log" || fail "no simulator"
run 0 "$HOST" doctor
has "all checks passed"; has "ok      module library: $WORK/module/"; has ", version 0."
for origin in 0 1 4; do has "ok      sign-in at origin $origin: $SIM_URL/"; done
has "accepts the user's token"
grep -q "nsrsbh=91330106MA2B3C4D5E offset=0" "$WORK/sim.log" || fail "the sign-in did not ask as the user"
run 0 "$HOST" --json doctor
for id in module.library module.files module.writable server.0.channel server.4.files auth.0 auth.1 auth.4 \
  settings data.root log.folder data.space database; do
  has "\"id\":\"$id\","
done
has '"problems":0,"warnings":0'

# Warnings do not fail it: a missing app key leaves origin 1 out, as sync says.
run 0 env -u SKIFFLINE_APP_KEY "$HOST" doctor
has "WARNING app key: no app key: the kestrel activity list is not pulled"; has "all checks passed, 1 warning"
lacks "sign-in at origin 1"
run 0 env -u SKIFFLINE_APP_KEY "$HOST" --json doctor; has '"id":"settings.appkey","check":"app key","level":"warning","ok":true'

# A token file that is not there is named, and the other checks still run.
run 1 env -u SKIFFLINE_TOKEN "$HOST" --token-file "$WORK/gone" doctor
has "PROBLEM token: cannot read $WORK/gone: no such file"; has "ok      user database:"

# A trailing "/" that channel.xml's comment forbids.
cp "$xml" "$WORK/channel.xml.sound"
sed -i "s#addr=\"$SIM_URL/taxBureau\"#addr=\"$SIM_URL/taxBureau/\"#" "$xml"
run 1 "$HOST" doctor
has "PROBLEM channel.xml taxBureau/channelServer: $SIM_URL/taxBureau/ ends with \"/\""
cp "$WORK/channel.xml.sound" "$xml"

# An address where no channel server answers its paths.
run 1 "$HOST" --server "$SIM_URL/elsewhere" doctor
has "PROBLEM sign-in at origin 0: HTTP 404 from $SIM_URL/elsewhere/taxBureau/channel/v1/activity/list: no channel server at this address"
stop_simulator

# A token the server refuses.
start_simulator "$4/tools/sim/scenarios/refuse-token" "$WORK/module" "$WORK/sim.log" || fail "no simulator"
run 1 "$HOST" doctor; has "PROBLEM sign-in at origin 0: HTTP 401 code 80410401: the token was not accepted"
stop_simulator

# A server that answers, but not as a channel server.
start_simulator "$4/tools/sim/scenarios/demo" "$WORK/module" "$WORK/sim.log" --fail-rate 1 || fail "no simulator"
run 1 "$HOST" doctor; has "/channel/v1/activity/list is no channel reply"; has "hint: the address reaches some other server"
stop_simulator

# Nothing listens: one problem for the address all six servers share.
run 1 "$HOST" doctor
has "could not connect to ${SIM_URL#http://}"
[ "$(count 'could not connect')" -eq 1 ] || fail "one dead address told more than once: $OUT"

# An https server: its certificate is checked before the token goes out (a
# self-signed one is refused, trusted it is asked); a build without TLS says it did not ask.
if command -v openssl >/dev/null; then
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/key.pem" -out "$WORK/cert.pem" -days 1 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null || fail "no certificate"
  openssl s_server -accept 127.0.0.1:0 -cert "$WORK/cert.pem" -key "$WORK/key.pem" -www >"$WORK/tls.log" 2>&1 &
  tls_pid=$!
  trap 'kill $tls_pid 2>/dev/null; cleanup' EXIT
  for i in $(seq 1 50); do grep -q '^ACCEPT' "$WORK/tls.log" && break; sleep 0.1; done
  tls=https://$(sed -n 's/^ACCEPT //p' "$WORK/tls.log")
  if [ -e "$3/Skiffline.dll" ]; then
    run 0 "$HOST" --server "$tls" doctor
    has "ok      sign-in at origin 0: not asked: this build of the host speaks http only"
  else
    run 1 "$HOST" --server "$tls" doctor
    has "PROBLEM sign-in at origin 0: the certificate of $tls/taxBureau/channel/v1/activity/list is not trusted, so the token was not sent"
    run 1 env SSL_CERT_FILE="$WORK/cert.pem" "$HOST" --server "$tls" doctor
    has "PROBLEM sign-in at origin 0: HTTP 200 from $tls/taxBureau/channel/v1/activity/list is no channel reply"
  fi
  kill $tls_pid; wait $tls_pid 2>/dev/null
  trap cleanup EXIT
else
  echo "not checked: an https server (no openssl)"
fi

# A damaged database: SQLite's whole check summary, then the copy a sync set aside.
start_simulator "$4/tools/sim/scenarios/demo" "$WORK/module" "$WORK/sim.log" || fail "no simulator"
run 0 "$HOST" sync
database=$WORK/root/quarvel/Postroom/data/demo/content.db
sqlite3 "$database" "CREATE TABLE probe(a); INSERT INTO probe VALUES (NULL), (NULL), (NULL);
  PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'CREATE TABLE probe(a NOT NULL)' WHERE name = 'probe';" ||
  fail "could not damage the database"
run 1 "$HOST" doctor
[ "$(count 'NULL value in probe.a')" -eq 3 ] || fail "not the whole check summary: $OUT"
run 0 "$HOST" sync; has_path "warning: the user's database was damaged: it was set aside as $database.corrupt-"
run 0 "$HOST" doctor
has_path "WARNING damaged database set aside: the module found the database damaged and moved it to $database.corrupt-"
has "passes its quick check"
stop_simulator

# As root, a module folder that cannot be written and a full disk (skipped where they cannot be made).
if chattr +i "$WORK/module/channel" 2>/dev/null; then
  OUT=$("$HOST" doctor 2>&1)
  chattr -i "$WORK/module/channel"
  has "WARNING module folder: $WORK/module/channel/: cannot write in it"
  has "the module keeps channel/AbnormalFormData.ini in $WORK/root/quarvel/common/channel/ instead"
else
  echo "not checked: a folder root cannot write (chattr)"
fi
mkdir -p "$WORK/full"
if mount -t tmpfs -o size=2m tmpfs "$WORK/full" 2>/dev/null; then
  trap 'umount "$WORK/full" 2>/dev/null; cleanup' EXIT
  mkdir -p "$WORK/full/quarvel"
  dd if=/dev/zero of="$WORK/full/filler" bs=64k 2>/dev/null
  run 1 env SKIFFLINE_SYSTEM_ROOT="$WORK/full/" SKIFFLINE_LOG_DIR="$WORK/log" "$HOST" doctor
  has "PROBLEM free space: the disk holding $WORK/full/quarvel/ is full (0 MB free)"
  run 1 env SKIFFLINE_SYSTEM_ROOT="$WORK/full/" SKIFFLINE_LOG_DIR="$WORK/log" "$HOST" --server http://127.0.0.1:1 sync
  has "is full (0 MB free): the module cannot store what it pulls"
  umount "$WORK/full"
else
  echo "not checked: a full disk (no tmpfs mount)"
fi
! grep -q "7c1f\|2b9d" "$WORK/sim.log" "$WORK/root/quarvel/log/skiffline.log" || fail "a secret reached a log"
echo "PASS"
