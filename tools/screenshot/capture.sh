#!/usr/bin/env bash
# Takes the README's picture of the screen: runs scanner-tui with its default
# options against the local simulator serving scripts/run.sh's market, in a
# real terminal (a private tmux server), captures the screen with its colours
# and renders it to SVG. The picture is what scripts/run.sh shows.
#   tools/screenshot/capture.sh [build folder] [output.svg] [columns] [lines]
# Defaults: build, doc/screen.svg, 120 x 34. Needs tmux and python3. With
# CAPTURE_KEEP=FILE the raw capture is kept in FILE too (the test fixture).
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build}
output=${2:-doc/screen.svg}
columns=${3:-120}
lines=${4:-34}

scratch=$(mktemp -d)
socket="scanner-screenshot-$$"
tmux_cmd=(tmux -L "$socket" -f /dev/null)
sim_pid=
cleanup() {
  "${tmux_cmd[@]}" kill-server 2>/dev/null || true
  [[ -z "$sim_pid" ]] || kill "$sim_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# shellcheck source=scripts/sim_defaults.sh
source scripts/sim_defaults.sh
"$build_dir/scanner-sim" "${SIM_DEFAULTS[@]}" >"$scratch/sim.out" &
sim_pid=$!
for _ in $(seq 100); do
  [[ -s "$scratch/sim.out" ]] && break
  sleep 0.05
done
url=$(head -n 1 "$scratch/sim.out")
[[ "$url" == ws://* ]] || { echo "scanner-sim did not start" >&2; exit 1; }

"${tmux_cmd[@]}" new-session -d -x "$columns" -y "$lines" \
  "TERM=xterm-256color COLORTERM=truecolor '$PWD/$build_dir/scanner-tui' --url '$url'"
# Wait until the feed is connected and the table has rows, then let it settle.
for _ in $(seq 100); do
  screen=$("${tmux_cmd[@]}" capture-pane -p)
  # The footer's position reads 1/N once the table has rows.
  if grep -q "Connected" <<<"$screen" && grep -qE ' 1/[1-9]' <<<"$screen"; then
    break
  fi
  sleep 0.1
done
sleep 2
"${tmux_cmd[@]}" capture-pane -e -p >"$scratch/screen.ans"
[[ -z "${CAPTURE_KEEP:-}" ]] || cp "$scratch/screen.ans" "$CAPTURE_KEEP"
"${tmux_cmd[@]}" send-keys q

mkdir -p "$(dirname "$output")"
python3 tools/screenshot/ansi_to_svg.py "$scratch/screen.ans" "$output" --width "$columns" --height "$lines"
echo "$output"
