#!/usr/bin/env bash
# The demo started and stopped as a user does, without a display: by TERM and by Ctrl+C
# (SIGINT to its whole process group), after a demo that was killed outright (its programs left
# running, their socket files behind), and a GateAuto started later by a client that logs in
# from the demo's settings alone.
#   scripts/tests/demo_test.sh BUILD_FOLDER [ROUNDS]
set -euo pipefail
set -m  # each demo in a process group of its own, as in a terminal
BUILD="$(cd "$1" && pwd -P)"
ROUNDS="${2:-3}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)"
BIN="$BUILD/bin"
DEMO="$(mktemp -d)"
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen TESSAN_DEMO_DIR="$DEMO" TESSAN_DEMO_PORT=0
demo_pid=

# The suite's programs that carry this demo's mark.
ours() {
    local exe pid
    # shellcheck disable=SC2044  # /proc/N/exe: no blanks
    for exe in $(find /proc -mindepth 2 -maxdepth 2 -path '/proc/[0-9]*/exe' -lname "$BIN/*" 2>/dev/null); do
        pid="${exe#/proc/}"
        pid="${pid%/exe}"
        grep -qzxF -- "TESSAN_DEMO_FOLDER=$DEMO" "/proc/$pid/environ" 2>/dev/null && printf '%s ' "$pid"
    done
    return 0
}

finish() {
    local rc=$?
    [ -n "$demo_pid" ] && kill -KILL -- "-$demo_pid" 2>/dev/null
    local left; left="$(ours)"
    # shellcheck disable=SC2086
    [ -n "$left" ] && kill -KILL $left 2>/dev/null
    [ "$rc" = 0 ] || { echo "--- demo output:"; cat "$DEMO"/out.* 2>/dev/null; echo "--- server log:"; cat "$DEMO/server.log" 2>/dev/null; }
    rm -rf "$DEMO"
    exit "$rc"
}
trap finish EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Starts the demo and waits until it says what it started.
start() {
    local out="$DEMO/out.$1"
    "$ROOT/scripts/demo.sh" "$BUILD" >"$out" 2>&1 &
    demo_pid=$!
    for _ in $(seq 1 300); do
        grep -q '^Запущены:' "$out" && return 0
        kill -0 "$demo_pid" 2>/dev/null || fail "the demo ended while starting ($1)"
        sleep 0.1
    done
    fail "the demo did not start within 30 s ($1)"
}

# Stops it with a signal and checks that nothing of it is left.
stop() {
    local how="$1" target="$demo_pid"
    [ "$how" = INT ] && target="-$demo_pid"  # Ctrl+C: the whole foreground group
    kill "-$how" -- "$target"
    for _ in $(seq 1 150); do
        kill -0 "$demo_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$demo_pid" 2>/dev/null && fail "the demo still runs 15 s after $how"
    wait "$demo_pid" 2>/dev/null || true
    demo_pid=
    local left; left="$(ours)"
    [ -z "$left" ] || fail "left running after $how: $left"
}

gate_answers() {
    XDG_RUNTIME_DIR="$DEMO/runtime" "$BIN/tessan-busprobe" GateAuto >/dev/null
}

for round in $(seq 1 "$ROUNDS"); do
    for how in TERM INT; do
        start "$how.$round"
        gate_answers || fail "GateAuto does not answer on the demo's bus"
        stop "$how"
        grep -q 'Демо остановлено.' "$DEMO/out.$how.$round" || fail "the demo did not say that it stopped"
    done
done
# Every run appended its start and its stop to the server's log.
[ "$(grep -c 'tessan.server.program: started' "$DEMO/server.log")" = $((2 * ROUNDS)) ] || fail "server log not appended"
[ "$(grep -c 'tessan.server.program: stopped' "$DEMO/server.log")" = $((2 * ROUNDS)) ] || fail "server stops not logged"

# The settings hold where to connect and where the secrets are, never a secret.
ini="$DEMO/config/Korvel/GateAuto.ini"
for value in 'HostAddr=127.0.0.1' 'LoginName=demo' "KeyFile=$DEMO/server.key" "PasswordFile=$DEMO/password"; do
    grep -qxF "$value" "$ini" || fail "the settings lack $value"
done
grep -q '^HostPort=[1-9]' "$ini" || fail "the settings lack the port"
grep -qi 'pass=' "$ini" && fail "a password in the settings"
[ "$(stat -c %a "$DEMO/password")" = 600 ] || fail "the password file is open to others"

# A demo killed outright: the script and its GateAuto by KILL, the server left running, the
# socket file left behind. The next start ends the leftovers and replaces the socket.
start killed
gate="$(XDG_RUNTIME_DIR="$DEMO/runtime" "$BIN/tessan-busprobe" GateAuto)"
kill -KILL "$demo_pid" "$gate"
demo_pid=
sleep 0.3
[ -S "$DEMO/runtime/tessan/GateAuto" ] || fail "no stale socket to test with"
[ -n "$(ours)" ] || fail "no leftover to test with"
start after-kill
grep -q 'Завершаю программы прошлого запуска демо' "$DEMO/out.after-kill" || fail "leftovers not reported"
gate_answers || fail "GateAuto does not answer after a stale socket"

# A second GateAuto on the demo's bus ends at once and says why: by hand in words for the user,
# started by a client quietly.
demo_env=(XDG_RUNTIME_DIR="$DEMO/runtime" XDG_CONFIG_HOME="$DEMO/config" XDG_DATA_HOME="$DEMO/data" TESSAN_HOME="$DEMO/home")
for second in "--headless:Диспетчер соединений уже запущен" "--automation:этот экземпляр не нужен"; do
    rc=0
    env "${demo_env[@]}" timeout 20 "$BIN/GateAuto" "${second%%:*}" </dev/null >"$DEMO/second.out" 2>&1 || rc=$?
    [ "$rc" = 1 ] || fail "a second GateAuto ${second%%:*} ended with $rc: $(cat "$DEMO/second.out")"
    grep -q "${second#*:}" "$DEMO/second.out" || fail "a second GateAuto ${second%%:*} said: $(cat "$DEMO/second.out")"
done
gate_answers || fail "the demo's GateAuto stopped serving"

# A GateAuto that a client starts later (a bus of its own, the demo's settings) logs in by itself.
mkdir -p "$DEMO/other-bus" && chmod 700 "$DEMO/other-bus"
env "${demo_env[@]}" XDG_RUNTIME_DIR="$DEMO/other-bus" "$BIN/bsquery" --timeout 30 SpisokIFD chto=1413 >"$DEMO/bsquery.out" 2>&1 \
    || fail "a GateAuto started by a client did not log in: $(cat "$DEMO/bsquery.out")"
grep -q 'Соколов' "$DEMO/bsquery.out" || fail "no clients in the answer: $(cat "$DEMO/bsquery.out")"
stop TERM
echo "demo: $((2 * ROUNDS)) starts and stops, a restart after a kill, a client's GateAuto: all clean"
