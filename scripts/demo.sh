#!/usr/bin/env bash
# Starts the demo: the demo trading server, GateAuto and (once built) qterm, each with its own
# settings and data under one folder, so that the demo never touches the user's own.
# Called by `./run demo` after the build. Ctrl+C stops everything it started.
set -euo pipefail
BUILD="$1"
BIN="$BUILD/bin"
DEMO="${TESSAN_DEMO_DIR:-$BUILD/demo}"
PORT="${TESSAN_DEMO_PORT:-17200}"
PASSWORD="${TESSAN_DEMO_PASSWORD:-demo}"
mkdir -p "$DEMO/config" "$DEMO/data" "$DEMO/home"
chmod 700 "$DEMO"

export XDG_CONFIG_HOME="$DEMO/config"
export XDG_DATA_HOME="$DEMO/data"
export TESSAN_HOME="$DEMO/home"
# The demo's own automation bus, so that it never meets another run's GateAuto.
export XDG_RUNTIME_DIR="$DEMO/runtime"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

started=()
if [ ! -x "$BIN/tessan-server" ]; then
    echo "The demo trading server is not built in this version; nothing to start." >&2
    exit 1
fi

# The server: its database and key beside each other in the demo folder.
"$BIN/tessan-server" --port "$PORT" --db "$DEMO/server.sqlite" --key-file "$DEMO/server.key" \
    --demo-password "$PASSWORD" >"$DEMO/server.out" 2>"$DEMO/server.log" &
pids+=($!)
for _ in $(seq 1 100); do
    grep -q 'listening on' "$DEMO/server.out" 2>/dev/null && break
    kill -0 "${pids[0]}" 2>/dev/null || { cat "$DEMO/server.log" >&2; exit 1; }
    sleep 0.1
done
grep -q 'listening on' "$DEMO/server.out" || { echo "the demo server did not start" >&2; exit 1; }
started+=("tessan-server ($(grep -o 'listening on.*' "$DEMO/server.out" | head -1 | cut -d' ' -f3))")

# GateAuto, pointed at the server, given the server's key and the demo password (in a file
# only this user may read, never on a command line), so that it logs in by itself.
(umask 077 && printf '%s\n' "$PASSWORD" >"$DEMO/password")
gate_args=(--host 127.0.0.1 --port "$PORT" --login demo --key-file "$DEMO/server.key" \
           --password-file "$DEMO/password")
headless=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    headless=1
    gate_args+=(--headless)
fi

cat <<EOF

  Demo trading server: 127.0.0.1:$PORT (log: $DEMO/server.log)
  Login: demo    Password: $PASSWORD
EOF

if [ "$headless" = 1 ]; then
    echo "  No display: GateAuto runs in this terminal and logs in by itself."
    echo
    started+=("GateAuto (headless)")
    echo "Started: ${started[*]}; qterm is not started: it needs a display."
    # In the background like the rest, so that a TERM ends the demo at once (bash runs its trap
    # only after a foreground command ends).
    "$BIN/GateAuto" "${gate_args[@]}" &
    pids+=($!)
    wait "${pids[1]}"
else
    "$BIN/GateAuto" "${gate_args[@]}" &
    pids+=($!)
    started+=("GateAuto")
    # qterm attaches to this GateAuto once it serves the bus (else it would start its own).
    for _ in $(seq 1 100); do
        [ -S "$XDG_RUNTIME_DIR/tessan/GateAuto" ] && break
        sleep 0.1
    done
    if [ -x "$BIN/qterm" ]; then
        "$BIN/qterm" &
        pids+=($!)
        started+=("qterm")
    fi
    echo "Started: ${started[*]}$([ -x "$BIN/qterm" ] || echo '; qterm: not built yet')."
    echo "GateAuto logs in as demo by itself. Ctrl+C here stops the demo."
    wait "${pids[1]}"
fi
