#!/usr/bin/env bash
# Starts the demo: the demo trading server, GateAuto and (with a display) qterm, each with its
# own settings and data under one folder, so that the demo never touches the user's own.
# Called by `./run demo` after the build: scripts/demo.sh BUILD_FOLDER.
#
# The demo ends when qterm ends (or, without a display, GateAuto), and on Ctrl+C, TERM or HUP;
# whatever it started then ends with it, the programs that those started too (a GateAuto that
# qterm started, plug-ins). Processes left by a demo that was killed outright are ended by the
# next start in the same folder.
#
# Environment: TESSAN_DEMO_DIR (the folder, default BUILD/demo), TESSAN_DEMO_PORT (the server's
# port, default 17200; 0 takes a free one), TESSAN_DEMO_PASSWORD (the demo user's password).
set -euo pipefail
BUILD="$1"
BIN="$(cd "$BUILD/bin" && pwd -P)"
DEMO="${TESSAN_DEMO_DIR:-$BUILD/demo}"
PORT="${TESSAN_DEMO_PORT:-17200}"
PASSWORD="${TESSAN_DEMO_PASSWORD:-demo}"

say() { printf '%s\n' "$*"; }
complain() { printf '%s\n' "$*" >&2; }

if [ ! -x "$BIN/tessan-server" ] || [ ! -x "$BIN/GateAuto" ] || [ ! -x "$BIN/tessan-busprobe" ]; then
    complain "В $BIN нет собранных программ демо (tessan-server, GateAuto). Соберите их: ./run build"
    exit 1
fi

mkdir -p "$DEMO"
DEMO="$(cd "$DEMO" && pwd -P)"
chmod 700 "$DEMO"
mkdir -p "$DEMO/config" "$DEMO/data" "$DEMO/home" "$DEMO/runtime"
chmod 700 "$DEMO/runtime"

# One demo per folder: a second would meet the first one's programs. The programs do not hold
# the lock (9>&- below), so a demo killed outright leaves it free for the next start.
exec 9>"$DEMO/demo.lock"
if ! flock -n 9; then
    complain "Демо в папке $DEMO уже запущено. Остановите его (Ctrl+C в его терминале или закрыв qterm)" \
             "или запустите второе в другой папке: TESSAN_DEMO_DIR=ПАПКА TESSAN_DEMO_PORT=0 ./run demo"
    exit 1
fi

export XDG_CONFIG_HOME="$DEMO/config"
export XDG_DATA_HOME="$DEMO/data"
export TESSAN_HOME="$DEMO/home"
# The demo's own automation bus, so that it never meets another run's GateAuto.
export XDG_RUNTIME_DIR="$DEMO/runtime"
# Every program of the demo carries this mark in its environment and hands it on to whatever it
# starts: that is how the demo finds them all when it ends.
export TESSAN_DEMO_FOLDER="$DEMO"
MARK="TESSAN_DEMO_FOLDER=$DEMO"

# The suite's programs (from $BIN) that carry this demo's mark.
marked() {
    local exe pid
    # One look at every process's program, then the environment of the suite's only.
    # shellcheck disable=SC2044  # /proc/N/exe: no blanks
    for exe in $(find /proc -mindepth 2 -maxdepth 2 -path '/proc/[0-9]*/exe' -lname "$BIN/*" 2>/dev/null); do
        pid="${exe#/proc/}"
        pid="${pid%/exe}"
        grep -qzxF -- "$MARK" "/proc/$pid/environ" 2>/dev/null && printf '%s ' "$pid"
    done
    return 0
}

# Ends the marked programs: TERM, and KILL for those still there after 5 s.
end_marked() {
    local pids
    pids="$(marked)"
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
    for _ in $(seq 1 50); do
        pids="$(marked)"
        [ -n "$pids" ] || return 0
        sleep 0.1
    done
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
    complain "Не завершились сами и остановлены принудительно: $pids"
}

# shellcheck disable=SC2317  # run by the traps
cleanup() {
    local rc=$?
    # A second Ctrl+C must not cut the clean-up short (it takes 5 s at most).
    trap - EXIT
    trap '' INT TERM HUP
    end_marked
    wait 2>/dev/null || true
    say "Демо остановлено."
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

leftovers="$(marked)"
if [ -n "$leftovers" ]; then
    say "Завершаю программы прошлого запуска демо, оставшиеся без него: $leftovers"
    end_marked
fi

# The demo password in a file only this user may read: it never stands on a command line.
rm -f "$DEMO/password"
(umask 077 && printf '%s\n' "$PASSWORD" >"$DEMO/password")

# The server: its database and key beside each other in the demo folder; its log grows from run
# to run (each start and stop is logged).
: >"$DEMO/server.out"
"$BIN/tessan-server" --port "$PORT" --db "$DEMO/server.sqlite" --key-file "$DEMO/server.key" \
    --demo-password-file "$DEMO/password" >"$DEMO/server.out" 2>>"$DEMO/server.log" 9>&- &
server_pid=$!
for _ in $(seq 1 100); do
    grep -q '^listening on' "$DEMO/server.out" && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q '^listening on' "$DEMO/server.out"; then
    complain "Демо-сервер не запустился. Последние строки его журнала ($DEMO/server.log):"
    tail -n 5 "$DEMO/server.log" >&2 || true
    complain "Если порт $PORT занят, задайте другой: TESSAN_DEMO_PORT=ПОРТ ./run demo"
    exit 1
fi
PORT="$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$DEMO/server.out" | head -n 1)"

# GateAuto's settings hold the address, the login and where the key and the password are, as an
# installed suite's would: any GateAuto of the demo (this one, or one that qterm or bsquery
# starts later) logs in by itself.
if ! "$BIN/GateAuto" --save-settings --host 127.0.0.1 --port "$PORT" --login demo \
        --key-file "$DEMO/server.key" --password-file "$DEMO/password" 9>&- >/dev/null 2>"$DEMO/settings.out"; then
    complain "Настройки GateAuto не записаны:"
    cat "$DEMO/settings.out" >&2
    exit 1
fi

gate_args=()
headless=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    headless=1
    gate_args+=(--headless)
fi
"$BIN/GateAuto" "${gate_args[@]}" 9>&- </dev/null &
gate_pid=$!
# Serving the bus, not a socket file (a killed GateAuto leaves its file behind): before that,
# qterm would start a GateAuto of its own.
probe=0
"$BIN/tessan-busprobe" GateAuto --wait 30 --pid "$gate_pid" >/dev/null 9>&- &
wait $! || probe=$?
if [ "$probe" != 0 ]; then
    case "$probe" in
        2) complain "На шине демо отвечает другой GateAuto, не запущенный этим демо." ;;
        3) complain "GateAuto завершился, не начав работу; его сообщения выше." ;;
        *) complain "GateAuto не ответил на шине автоматизации за 30 с." ;;
    esac
    exit 1
fi

cat <<EOF

  Демо-сервер: 127.0.0.1:$PORT (журнал: $DEMO/server.log)
  Вход: demo    Пароль: $PASSWORD
  Чат: Модули › Чат (программа TessanChatAuto запускается терминалом при входе).
  Собеседник для чата: второй пользователь добавляется ключом сервера, например
    $BIN/tessan-server --db $DEMO/server.sqlite --add-user anna
  (пароль спрашивается), и входит в систему своим GateAuto с другой папкой настроек.
EOF

if [ "$headless" = 1 ] || [ ! -x "$BIN/qterm" ]; then
    if [ "$headless" = 1 ]; then
        say "  Нет дисплея: GateAuto работает в этом терминале и входит в систему сам; qterm не запущен, ему нужен дисплей."
    else
        say "  qterm не собран: запущен только GateAuto."
    fi
    say "Запущены: tessan-server, GateAuto. Ctrl+C здесь останавливает демо."
    echo
    main_pid=$gate_pid
else
    "$BIN/qterm" 9>&- </dev/null &
    main_pid=$!
    say "Запущены: tessan-server, GateAuto, qterm. GateAuto входит в систему как demo сам."
    say "Демо останавливается вместе с qterm или по Ctrl+C здесь."
fi
# In the background like the rest, so that a signal ends the demo at once (bash runs its trap
# only after a foreground command ends, but interrupts `wait`).
rc=0
wait "$main_pid" || rc=$?
exit "$rc"
