#!/usr/bin/env bash
# Benchmarks two commits side by side:
#   scripts/bench_commits.sh [-n RUNS] [-f FILTER] [-r REPETITIONS] [-k] BEFORE AFTER TARGET
# e.g.
#   scripts/bench_commits.sh -n 5 -f 'compose_frame/symbols:10000' main HEAD frame_bench
#
# Checks out BEFORE and AFTER as two detached git worktrees in a scratch folder
# ($BENCH_SCRATCH, else a new folder under /tmp), configures a Release-like
# build (the project's default RelWithDebInfo) in each with the benchmarks on,
# builds only TARGET (a Google Benchmark program under bench/) in each, then
# runs the two programs alternately RUNS times (default 5), starting with the
# other one each round so that a drift in the machine's speed falls on both.
# Each run passes --benchmark_filter=FILTER (default: every case) and
# --benchmark_repetitions=REPETITIONS (default 1). It prints, per benchmark
# case, the median CPU time of each commit over all runs and repetitions and
# their ratio (AFTER / BEFORE), then where the raw results are kept.
#
# Environment: BENCH_CMAKE_ARGS, extra options for configuring both builds
# (a compiler launcher, say); BENCH_TASKSET, a CPU list to pin the runs to
# with taskset (e.g. 1); BENCH_RUN_ARGS, extra options for every run (e.g.
# --benchmark_min_time=0.05 for cases whose untimed set-up is long);
# BENCH_RENAME, a sed expression applied to case names before the two sides
# are matched (for a case whose arguments changed).
# -k keeps the worktrees and builds; otherwise they are removed at the end.
set -euo pipefail

runs=5
filter=.
repetitions=1
keep=false
while getopts "n:f:r:k" option; do
  case $option in
    n) runs=$OPTARG ;;
    f) filter=$OPTARG ;;
    r) repetitions=$OPTARG ;;
    k) keep=true ;;
    *) sed -n '2,4p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if (($# != 3)); then
  sed -n '2,4p' "$0" >&2
  exit 2
fi
before=$(git rev-parse --short "$1^{commit}")
after=$(git rev-parse --short "$2^{commit}")
target=$3

repo=$(git rev-parse --show-toplevel)
scratch=${BENCH_SCRATCH:-$(mktemp -d /tmp/bench_commits.XXXXXX)}
mkdir -p "$scratch"
cleanup() {
  if ! $keep; then
    git -C "$repo" worktree remove --force "$scratch/before" 2>/dev/null || true
    git -C "$repo" worktree remove --force "$scratch/after" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# Worktree and build of one side: `prepare NAME COMMIT`.
prepare() {
  local dir=$scratch/$1
  if [[ ! -d $dir ]]; then
    # --force: a worktree left registered under this path by a run whose
    # folder has since been deleted is taken over.
    git -C "$repo" worktree add --force --detach --quiet "$dir" "$2"
  fi
  echo "building $target at $2 in $dir/build" >&2
  # shellcheck disable=SC2086  # BENCH_CMAKE_ARGS is a list of options
  cmake -S "$dir" -B "$dir/build" -G Ninja -DBUILD_TESTING=OFF -DSCANNER_BENCHMARKS=ON \
    ${BENCH_CMAKE_ARGS:-} >"$scratch/$1.configure.log" 2>&1 ||
    { cat "$scratch/$1.configure.log" >&2; exit 1; }
  cmake --build "$dir/build" --target "$target" >"$scratch/$1.build.log" 2>&1 ||
    { tail -50 "$scratch/$1.build.log" >&2; exit 1; }
}
prepare before "$before"
prepare after "$after"

pin=()
if [[ -n ${BENCH_TASKSET:-} ]]; then pin=(taskset -c "$BENCH_TASKSET"); fi
for ((run = 1; run <= runs; run++)); do
  order=(before after)
  if ((run % 2 == 0)); then order=(after before); fi
  for side in "${order[@]}"; do
    echo "run $run/$runs: $side" >&2
    # shellcheck disable=SC2086  # BENCH_RUN_ARGS is a list of options
    "${pin[@]}" "$scratch/$side/build/bench/$target" --benchmark_filter="$filter" ${BENCH_RUN_ARGS:-} \
      --benchmark_repetitions="$repetitions" --benchmark_format=json \
      --benchmark_out="$scratch/$side.$run.json" --benchmark_out_format=json >/dev/null
  done
done

python3 - "$scratch" "$runs" "$before" "$after" "${BENCH_RENAME:-}" <<'EOF'
import json, re, statistics, subprocess, sys
scratch, runs, before, after, rename = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]

def medians(side):
    times, units, order = {}, {}, []
    for run in range(1, runs + 1):
        with open(f"{scratch}/{side}.{run}.json") as f:
            for case in json.load(f)["benchmarks"]:
                if case.get("run_type") == "aggregate":
                    continue
                name = case["run_name"]
                if rename:
                    name = subprocess.run(["sed", rename], input=name, text=True,
                                          capture_output=True, check=True).stdout.strip()
                if name not in times:
                    order.append(name)
                times.setdefault(name, []).append(case["cpu_time"])
                units[name] = case["time_unit"]
    return {name: statistics.median(values) for name, values in times.items()}, units, order

old, units, order = medians("before")
new, new_units, new_order = medians("after")
order += [name for name in new_order if name not in old]
width = max([len(name) for name in order] + [4])
print(f"{'case':<{width}}  {before:>12}  {after:>12}  after/before   (median CPU time of {runs} runs)")
for name in order:
    a, b = old.get(name), new.get(name)
    unit = units.get(name) or new_units.get(name)
    left = f"{a:10.1f} {unit}" if a is not None else f"{'-':>13}"
    right = f"{b:10.1f} {unit}" if b is not None else f"{'-':>13}"
    ratio = f"{b / a:12.3f}" if a and b is not None else f"{'-':>12}"
    print(f"{name:<{width}}  {left}  {right}  {ratio}")
EOF
echo "raw results: $scratch/{before,after}.RUN.json" >&2
