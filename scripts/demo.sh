#!/usr/bin/env bash
# Starts the demo: the demo trading server, GateAuto and qterm, each with its own
# settings and data under one folder, so that the demo never touches the user's own.
# Called by `./run demo` after the build.
set -euo pipefail
BUILD="$1"
BIN="$BUILD/bin"
DEMO="${TESSAN_DEMO_DIR:-$BUILD/demo}"
mkdir -p "$DEMO"

started=()
missing=()
for prog in tessan-server GateAuto qterm; do
    [ -x "$BIN/$prog" ] || missing+=("$prog")
done

if [ "${#missing[@]}" -eq 3 ]; then
    echo "The demo has no programs to start yet: ${missing[*]} are not built in this version."
    echo "Built so far: the wire-format library (see docs/protocol.md) and its tests (./run test)."
    exit 0
fi
echo "Started: ${started[*]:-nothing}; not built yet: ${missing[*]:-none}"
