#!/usr/bin/env bash
# The running program while its session bus is killed and started again at the same address,
# ten times by default (a crash, or a socket-activated bus restarted): whether it is still
# running after each, how long until it is back on the new bus (its own connection says so in
# its log) and answers a tesvano:// command, and at the end whether the settings changed
# before, between and after the restarts are all on disk and its log runs without a gap.
# Runs the program on a private Xvfb, window manager, bus and home.
#   bench/session-bus-restarts.sh [restarts] [program, default build/ci/Tesvano/tesvano]
set -euo pipefail
# The comment above, for --help and with a refusal.
usage() { sed -n '2,/^set /{s/^# \{0,1\}//p}' "$0"; }
refuse() { echo "$1" >&2; usage >&2; exit 2; }
for word in "$@"; do
    case "$word" in
        -h | --help) usage && exit 0 ;;
        -*) refuse "unknown word $word" ;;
    esac
done
(($# <= 2)) || refuse "two words at most"
[[ ${1:-10} =~ ^[1-9][0-9]{0,3}$ ]] || refuse "restarts $1: not a count from 1 to 9999"
cd "$(dirname "$0")/.."
restarts=${1:-10}
program=$(realpath "${2:-build/ci/Tesvano/tesvano}")
[ -x "$program" ] || { echo "no $program (build it: cmake --build --preset ci)" >&2; exit 2; }

. bench/private-session.sh
address="unix:path=$work/bus"
export DBUS_SESSION_BUS_ADDRESS=$address TESVANO_LOG=stderr
startBus() {
    rm -f "$work/bus"
    setsid dbus-daemon --session --address="$address" --nofork --nopidfile >/dev/null 2>&1 &
    bus=$!
    for _ in $(seq 100); do [ -S "$work/bus" ] && return; sleep 0.02; done
}
now() { date +%s.%N; }
# Lines of the program's log that say its own connection is back.
backLines() { grep -c "connected to the session bus again" "$work/program.log" || true; }
rule() { "$program" "tesvano://set-app-rule?bundle=org.example.$1&mode=ignore" >/dev/null 2>&1; }

startBus
echo '{"apiEnabled": true}' >"$XDG_CONFIG_HOME/tesvano/settings.json"
setsid "$program" >"$work/program.log" 2>&1 &
pid=$!
pids+=("$pid")
for _ in $(seq 150); do [ -S "$XDG_RUNTIME_DIR/tesvano/instance" ] && break; sleep 0.1; done
rule before
alive=0
for round in $(seq "$restarts"); do
    before=$(backLines)
    kill -9 -- "-$bus" 2>/dev/null || kill -9 "$bus"
    wait "$bus" 2>/dev/null || true
    start=$(now)
    startBus
    "$program" tesvano://ping >/dev/null 2>&1 || true
    answered=$(now)
    back=none
    for _ in $(seq 1750); do
        if (($(backLines) > before)); then back=$(now); break; fi
        sleep 0.02
    done
    if kill -0 "$pid" 2>/dev/null; then alive=$((alive + 1)); state=running; else state=GONE; fi
    if [ "$back" != none ]; then
        back=$(echo "$back - $start" | bc)
        back=$(printf '%.2f s' "$back")
    fi
    printf 'restart %2d: %s, command answered after %.2f s, own connection back after %s\n' \
        "$round" "$state" "$(echo "$answered - $start" | bc)" "$back"
    rule "between$round"
done
rule after
"$program" tesvano://quit >/dev/null 2>&1 || true
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
# The rules are stored as data: base64 of their JSON.
rules=$(tr -d '\n ' <"$XDG_CONFIG_HOME/tesvano/settings.json" |
    sed -n 's/.*"lockConfiguration":{"data":"\([^"]*\)".*/\1/p' | base64 -d)
kept=0
for name in before $(seq -f 'between%g' "$restarts") after; do
    grep -q "org.example.$name\"" <<<"$rules" && kept=$((kept + 1))
done
received=$(grep -c "URL command received" "$work/program.log" || true)
echo "alive after $alive of $restarts restarts (load $(cut -d' ' -f1-2 /proc/loadavg))"
echo "settings: $kept of $((restarts + 2)) rules changed around the restarts on disk"
echo "log: $received of $((2 * restarts + 3)) commands written down"
