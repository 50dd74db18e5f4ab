#!/usr/bin/env bash
# Installs what is missing, builds the program and the simulator (not the tests
# and benchmarks), starts the local feed simulator on a free loopback port and
# runs the scanner against it. Quitting the scanner (q)
# stops the simulator too. Extra arguments go to scanner-tui.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target scanner-tui scanner-sim >/dev/null

sim_output=$(mktemp)
build/scanner-sim --symbols 10000 --rate 2000 --batch 100 --ah-every 30 --ping-every 10 >"$sim_output" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; rm -f "$sim_output"' EXIT

for _ in $(seq 100); do
  [[ -s "$sim_output" ]] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "scanner-sim did not start" >&2; exit 1; }
  sleep 0.05
done
url=$(head -n 1 "$sim_output")
build/scanner-tui --url "$url" "$@"
