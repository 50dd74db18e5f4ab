#!/usr/bin/env bash
# The whole program against the local simulator in a real 160x50 terminal for
# a while: CPU time and peak resident memory of scanner-tui.
# Usage: bench/program_load.sh [build folder] [seconds] [symbols] [rows per second] [keys]
# (defaults: build, 30 s, 10,000 symbols, 2,000 row updates a second, no
# keys). Keys, when given, are sent (as tmux send-keys words) once the screen
# has settled, before the measurement: "a" measures with the alerts pane open.
# SCANNER_LOAD_SIM names another scanner-sim to feed it (the default: the
# build folder's), so that two builds of scanner-tui can get the same feed.
set -euo pipefail
build=$(realpath "${1:-build}")
seconds=${2:-30}
symbols=${3:-10000}
rate=${4:-2000}
keys=${5:-}
scratch=$(mktemp -d)
socket="scanner-load-$$"
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  [[ -n "${sim_pid:-}" ]] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

"${SCANNER_LOAD_SIM:-$build/scanner-sim}" --symbols "$symbols" --rate "$rate" --batch 100 --ah-every 30 --ping-every 10 >"$scratch/sim.out" &
sim_pid=$!
until [[ -s "$scratch/sim.out" ]]; do sleep 0.05; done
url=$(head -n 1 "$scratch/sim.out")

tmux -L "$socket" -f /dev/null new-session -d -x 160 -y 50 \
  "echo \$\$ > $scratch/pane.pid; exec $build/scanner-tui --url '$url'"
until [[ -s "$scratch/pane.pid" ]]; do sleep 0.05; done
pid=$(cat "$scratch/pane.pid")

# CPU time in nanoseconds from the scheduler's counts: every thread's, and
# the UI loop's (the main thread, whose task id is the process id).
cpu_ns() { cat /proc/"$pid"/task/*/schedstat | awk '{sum += $1} END {printf "%.0f\n", sum}'; }
ui_ns() { awk '{print $1}' "/proc/$pid/task/$pid/schedstat"; }
# Let the snapshot arrive and the screen settle: a whole-market snapshot takes
# longer to generate, send and decode.
sleep $((2 + symbols / 25000))
if [[ -n "$keys" ]]; then
  # shellcheck disable=SC2086  # a list of key words
  tmux -L "$socket" send-keys $keys
  sleep 1
fi
start_ns=$(cpu_ns)
start_ui_ns=$(ui_ns)
sleep "$seconds"
end_ns=$(cpu_ns)
end_ui_ns=$(ui_ns)
peak_kb=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
rss_kb=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
tmux -L "$socket" send-keys q

awk -v used=$((end_ns - start_ns)) -v ui=$((end_ui_ns - start_ui_ns)) -v seconds="$seconds" -v peak="$peak_kb" -v rss="$rss_kb" \
  -v symbols="$symbols" -v rate="$rate" -v keys="$keys" \
  'BEGIN { cpu = used / 1e9;
           printf "scanner-tui, %d symbols at %d rows/s%s, over %d s: CPU %.3f s (%.2f%% of one core; UI thread %.3f s, the others %.3f s), peak RSS %.1f MB, RSS now %.1f MB\n",
                  symbols, rate, keys == "" ? "" : " (keys: " keys ")", seconds, cpu, 100 * cpu / seconds, ui / 1e9, (used - ui) / 1e9, peak / 1024, rss / 1024 }'
