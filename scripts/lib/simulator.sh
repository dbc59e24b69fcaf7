# Starting and stopping the channel-server simulator for the demo and the
# tool tests. Sourced; needs SIM (the skiffline-sim binary).

# start_simulator SCENARIO MODULE_DIR LOG [extra options...]
# Starts the simulator on a free loopback port, points MODULE_DIR's
# channel.xml at it, and sets SIM_PID and SIM_URL.
start_simulator() {
  local scenario=$1 module=$2 log=$3
  shift 3
  "$SIM" --scenario "$scenario" --port 0 --webapi "$module/channel/WebAPI.xml" \
    --channel-xml "$module/channel/channel.xml" "$@" >"$log" 2>&1 &
  SIM_PID=$!
  local i
  for i in $(seq 1 100); do
    SIM_URL=$(sed -n 's/^listening on \(http:\/\/127\.0\.0\.1:[0-9]*\)$/\1/p' "$log")
    [ -n "$SIM_URL" ] && return 0
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "the simulator did not start:" >&2
  cat "$log" >&2
  return 1
}

stop_simulator() {
  if [ -n "${SIM_PID:-}" ]; then
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
    SIM_PID=
  fi
}
