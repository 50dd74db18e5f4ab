#!/usr/bin/env bash
# scripts/run.sh when the build fails: in a copy of the source tree with one
# source broken, it must exit non-zero and print the compiler's error (ninja
# writes it on standard output, which the script must not swallow), and must
# not start the simulator or the scanner.
#   tests/run_script_test.sh SOURCE_DIR
# Cheap on purpose: one job at a time, and the broken source is the first one
# ninja compiles, broken by an include the compiler stops at, so the run ends
# after configuring and one failed compile.
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

tree=$scratch/tree
mkdir "$tree"
tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$tree" -xf -
broken=src/net/asio_beast.cpp
{
  echo '#include "scanner_run_script_test_missing.hpp"  // broken on purpose'
  cat "$tree/$broken"
} >"$tree/$broken.new"
mv "$tree/$broken.new" "$tree/$broken"

status=0
CMAKE_BUILD_PARALLEL_LEVEL=1 bash "$tree/scripts/run.sh" </dev/null >"$scratch/out" 2>&1 || status=$?
output=$(cat "$scratch/out")

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
((status != 0)) || fail "scripts/run.sh exited 0 with a broken source"
for text in "FAILED: " "asio_beast.cpp" "scanner_run_script_test_missing.hpp" "error"; do
  grep -qF -- "$text" <<<"$output" || fail "output lacks '$text'"
done
[[ ! -e "$tree/build/scanner-sim" ]] || fail "the simulator was built"

if ((failures > 0)); then
  echo "--- scripts/run.sh printed (status $status):" >&2
  cat "$scratch/out" >&2
  exit 1
fi
echo "run.sh with a broken source: status $status, the compiler's error shown"
