#!/usr/bin/env bash
# Installs what is missing, builds the program and the simulator (not the tests
# and benchmarks), starts the local feed simulator on a free loopback port and
# runs the scanner against it. Quitting the scanner (q) stops the simulator too.
#   scripts/run.sh [--replay FILE [--speed X] [--loop]] [scanner-tui options]
# With --replay the simulator serves the recording FILE instead of its
# synthetic market. Other arguments go to scanner-tui.
set -euo pipefail

sim_args=(--symbols 10000 --rate 2000 --batch 100 --ah-every 30 --ping-every 10)
if [[ "${1:-}" == "--replay" ]]; then
  [[ $# -ge 2 ]] || { echo "usage: scripts/run.sh --replay FILE [--speed X] [--loop] [scanner-tui options]" >&2; exit 2; }
  sim_args=(--replay "$(realpath "$2")")
  shift 2
  while [[ "${1:-}" == "--speed" || "${1:-}" == "--loop" ]]; do
    if [[ "$1" == "--loop" ]]; then
      sim_args+=(--loop)
      shift
    else
      [[ $# -ge 2 ]] || { echo "--speed needs a value" >&2; exit 2; }
      sim_args+=(--speed "$2")
      shift 2
    fi
  done
fi
cd "$(dirname "$0")/.."  # after reading a recording's path, which may be relative to the caller's folder

scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target scanner-tui scanner-sim >/dev/null

sim_output=$(mktemp)
build/scanner-sim "${sim_args[@]}" >"$sim_output" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; rm -f "$sim_output"' EXIT

for _ in $(seq 100); do
  [[ -s "$sim_output" ]] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "scanner-sim did not start" >&2; exit 1; }
  sleep 0.05
done
url=$(head -n 1 "$sim_output")
build/scanner-tui --url "$url" "$@"
