#!/usr/bin/env bash
# The shared build and the fully static build side by side in one run:
#   bench/static_vs_shared.sh [shared folder] [static folder] [seconds] [rounds]
# (defaults: build, build-static, 30 s, 2 rounds). Both folders must hold the built
# programs (for the static one, scripts/release.sh's folder or a build with
# -DSCANNER_STATIC=ON; its release archive is measured when present). Prints:
# each program's size stripped, the release archive's size, the start-up time
# of `scanner-tui --version` (the mean of 300 runs, the two builds taking
# turns in rounds of 50), and bench/program_load.sh for each build at 10,000
# symbols (2,000 rows/s) and at 100,000 symbols (20,000 rows/s), the two
# builds alternating for ROUNDS rounds (default 2), both fed by the shared
# build's simulator.
set -euo pipefail
shared=$(realpath "${1:-build}")
static=$(realpath "${2:-build-static}")
seconds=${3:-30}
rounds=${4:-2}
here=$(dirname "$0")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "== sizes (stripped)"
for program in scanner-tui scanner-sim scanner-record; do
  for side in shared static; do
    folder=$shared
    [[ $side == static ]] && folder=$static
    strip -o "$scratch/$program.$side" "$folder/$program"
  done
  printf '%-15s shared %6.1f MB (plus %d shared libraries)   static %6.1f MB\n' "$program" \
    "$(($(stat -c %s "$scratch/$program.shared") / 1000))e-3" \
    "$(ldd "$shared/$program" | grep -c '=>')" "$(($(stat -c %s "$scratch/$program.static") / 1000))e-3"
done
for archive in "$static"/scanner-tui-*-linux-*.tar.gz "$static"/scanner-tui_*.deb; do
  [[ -f "$archive" ]] && printf '%-45s %6.1f MB\n' "$(basename "$archive")" "$(($(stat -c %s "$archive") / 1000))e-3"
done

echo "== start-up: scanner-tui --version, mean of 300 runs"
declare -A total_ns=([shared]=0 [static]=0)
for round in 1 2 3 4 5 6; do
  order=(shared static)
  ((round % 2 == 0)) && order=(static shared)
  for side in "${order[@]}"; do
    folder=$shared
    [[ $side == static ]] && folder=$static
    start=$(date +%s%N)
    for ((i = 0; i < 50; i++)); do "$folder/scanner-tui" --version >/dev/null; done
    total_ns[$side]=$((total_ns[$side] + $(date +%s%N) - start))
  done
done
for side in shared static; do
  awk -v ns="${total_ns[$side]}" -v side="$side" 'BEGIN { printf "%-7s %.2f ms\n", side, ns / 300 / 1e6 }'
done

echo "== the whole program under load (bench/program_load.sh, $seconds s each, $rounds rounds)"
export SCANNER_LOAD_SIM=$shared/scanner-sim
for load in "10000 2000" "100000 20000"; do
  read -r symbols rate <<<"$load"
  for ((round = 1; round <= rounds; round++)); do
    order=(shared static)
    ((round % 2 == 0)) && order=(static shared)
    for side in "${order[@]}"; do
      folder=$shared
      [[ $side == static ]] && folder=$static
      printf '%-7s ' "$side"
      "$here/program_load.sh" "$folder" "$seconds" "$symbols" "$rate"
    done
  done
done
