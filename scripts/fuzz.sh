#!/usr/bin/env bash
# Builds the fuzz targets (clang-16 with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs each for a bounded time,
# one per core at a time:
#   scripts/fuzz.sh [seconds per target] [target...]
# Targets: decode_frame input_decoder buffer_diff urls options (default: all).
# Each run starts from the seed corpus in fuzz/corpus/<target> plus what earlier
# runs found (build-fuzz/corpus/<target>). Any finding (crash, sanitizer
# report, failed property check, leak, slow input) fails the script; its input
# is saved as build-fuzz/findings/<target>/crash-* (or leak-*, timeout-*).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
targets=("$@")
((${#targets[@]} > 0)) || targets=(decode_frame input_decoder buffer_diff urls options)

# Line tables only for debug information: findings keep their functions and lines.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DSCANNER_FUZZ=ON -DBUILD_TESTING=OFF -DSCANNER_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# Runs one target for its time; its log goes to build-fuzz/<target>.log.
run_target() {
  local target=$1
  local work=build-fuzz/corpus/$target findings=build-fuzz/findings/$target
  mkdir -p "$work" "$findings"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$findings/")
  case $target in
    decode_frame) options+=(-dict=fuzz/json.dict -max_len=16384) ;;
    buffer_diff) options+=(-max_len=2048) ;;
  esac
  build-fuzz/fuzz/fuzz_$target "${options[@]}" "$work" "fuzz/corpus/$target" >"build-fuzz/$target.log" 2>&1
}

# One target per core at a time (each fuzzer is a single process): every
# target still gets its full time, and the stage takes a fraction of the wall
# time a serial run would.
declare -A pids
running=0
for target in "${targets[@]}"; do
  if ((running >= $(nproc))); then
    wait -n || true
    running=$((running - 1))
  fi
  echo "-- fuzz_$target: ${seconds}s"
  run_target "$target" &
  pids[$target]=$!
  running=$((running + 1))
done

failed=()
for target in "${targets[@]}"; do
  log=build-fuzz/$target.log
  if wait "${pids[$target]}"; then
    # The last status line (edges covered, corpus, speed) and the totals.
    echo "fuzz_$target:"
    grep -E "^#[0-9]+[[:space:]].*cov:" "$log" | tail -n 1 || true
    grep -E "^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)" "$log" | tr -s ' \n' ' ' || true
    echo
  else
    tail -n 40 "$log"
    echo "fuzz_$target: FINDING (input saved in build-fuzz/findings/$target/)"
    failed+=("$target")
  fi
done
if ((${#failed[@]} > 0)); then
  echo "fuzzing found problems in: ${failed[*]}"
  exit 1
fi
