#!/usr/bin/env bash
# Installs what is missing, builds the programs (not the tests and benchmarks),
# starts the local feed simulator on a free loopback port and runs the scanner
# against it. Quitting the scanner (q) stops the simulator too.
#   scripts/run.sh [scanner-sim options] [-- scanner-tui options]
# Options before "--" go to scanner-sim, after the defaults in
# scripts/sim_defaults.sh (a later value wins): e.g. --replay FILE --speed 2
# --loop, or --symbols 500 --rate 100. Options after "--" go to scanner-tui:
# e.g. -- --max-rows 20. File names are taken from the folder it is called from.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: scripts/run.sh [scanner-sim options] [-- scanner-tui options]"
# shellcheck source=scripts/sim_defaults.sh
source "$root/scripts/sim_defaults.sh"

if [[ "${1:-}" == -h || "${1:-}" == --help ]]; then
  sed -n '2,9s/^# \{0,1\}//p' "$0"
  exit 0
fi
sim_args=("${SIM_DEFAULTS[@]}")
tui_args=()
while (($# > 0)); do
  if [[ "$1" == -- ]]; then
    shift
    tui_args=("$@")
    break
  fi
  sim_args+=("$1")
  shift
done

# Only what building and running the programs needs; scripts/test.sh installs
# the rest. A new build folder is configured without the tests and benchmarks
# (their packages may be missing); one that exists keeps its switches.
"$root/scripts/deps.sh" programs
configure=()
[[ -f "$root/build/CMakeCache.txt" ]] || configure=(-DBUILD_TESTING=OFF -DSCANNER_BENCHMARKS=OFF)
if [[ ! -x "$root/build/scanner-tui" ]]; then
  echo "Building scanner-tui, scanner-sim and scanner-record in build/: the first build takes about 6 minutes on 2 cores; later runs rebuild only what changed." >&2
fi
"$root/scripts/build.sh" build "${configure[@]}" --target programs

sim_output=$(mktemp)
sim_errors=$(mktemp)
"$root/build/scanner-sim" "${sim_args[@]}" >"$sim_output" 2>"$sim_errors" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; rm -f "$sim_output" "$sim_errors"' EXIT

# The simulator's first line is its URL; a large universe takes a moment.
for _ in $(seq 600); do
  [[ -s "$sim_output" ]] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    sim_status=0
    wait "$sim_pid" || sim_status=$?
    cat "$sim_errors" >&2
    echo "scanner-sim did not start ($usage)" >&2
    exit "$sim_status"
  fi
  sleep 0.05
done
url=$(head -n 1 "$sim_output")
[[ -n "$url" ]] || { echo "scanner-sim printed no URL in 30 s" >&2; exit 1; }
status=0
"$root/build/scanner-tui" --url "$url" "${tui_args[@]}" || status=$?
# What the simulator reported meanwhile (a replay's bad lines), after the
# scanner has given the terminal back.
cat "$sim_errors" >&2
exit "$status"
