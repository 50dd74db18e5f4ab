#!/usr/bin/env bash
# The feed's cost per row against the floor client, for one or more builds:
#   bench/feed_floor.sh [-n ROUNDS] [-s SECONDS] [-c] SYMBOLS ROWS_PER_SECOND BUILD [BUILD...]
# e.g.
#   bench/feed_floor.sh -n 3 10000 2000 /tmp/before/build build
#
# Each round runs, against a fresh paced scanner-sim (100-row updates; the
# first BUILD's simulator), each BUILD's feed_floor in feed mode (the
# program's WebSocket feed task into a store) and then the first BUILD's in
# floor mode (a blocking Beast read loop into a hash table), one after the
# other, so that a drift in the machine's speed falls on all of them. Prints
# the process's CPU microseconds per row of each run.
#
# With -c it counts system calls instead (needs strace): the process's calls
# that waiting for, reading and timing the socket make (epoll, receive, send,
# timer, ioctl), divided by the messages the simulator sent in the measured
# span; the start-up (connect, snapshot) is included, so the figure is a
# little above the steady state.
set -euo pipefail

rounds=3
seconds=10
count_calls=false
while getopts "n:s:c" option; do
  case $option in
    n) rounds=$OPTARG ;;
    s) seconds=$OPTARG ;;
    c) count_calls=true ;;
    *) sed -n '2,4p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if (($# < 3)); then
  sed -n '2,4p' "$0" >&2
  exit 2
fi
symbols=$1
rate=$2
shift 2
builds=("$@")
scratch=$(mktemp -d /tmp/feed_floor.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# One run: `measure BUILD MODE`; prints its figure.
measure() {
  local build=$1 mode=$2
  "${builds[0]}/scanner-sim" --symbols "$symbols" --rate "$rate" --batch 100 >"$scratch/url" 2>/dev/null &
  local simulator=$!
  for _ in $(seq 100); do [[ -s $scratch/url ]] && break; sleep 0.1; done
  local url
  url=$(head -1 "$scratch/url")
  if $count_calls; then
    strace -f -c -o "$scratch/calls" "$build/bench/feed_floor" "$mode" "$url" "$seconds" "$rate" >/dev/null
    awk -v messages="$((rate * seconds / 100))" '
      $1 ~ /^[0-9.]+$/ && $NF ~ /^(epoll_|recv|send|read|write|timerfd_settime|ioctl|poll|ppoll)/ {
        total += $4; by[$NF] = $4
      }
      END {
        printf "%.2f per message (", total / messages
        for (name in by) if (by[name] / messages >= 0.05) printf " %s %.2f", name, by[name] / messages
        printf " )"
      }' "$scratch/calls"
  else
    "$build/bench/feed_floor" "$mode" "$url" "$seconds" "$rate" | sed 's/.*cpu_us_per_row=\([0-9.]*\).*/\1 us/' | tr -d '\n'
  fi
  kill "$simulator"
  wait "$simulator" 2>/dev/null || true
  : >"$scratch/url"
}

for round in $(seq "$rounds"); do
  echo "round $round ($symbols symbols, $rate rows/s, $seconds s each):"
  for build in "${builds[@]}"; do
    echo "  feed  $build: $(measure "$build" feed)"
  done
  echo "  floor ${builds[0]}: $(measure "${builds[0]}" floor)"
done
