#!/usr/bin/env bash
# Configures and builds into a build folder:
#   scripts/build.sh [folder] [cmake options...] [--target TARGET...]
# Without --target it builds everything the configuration holds. Everything it
# prints goes to standard error: ninja's progress (one updating status line on
# a terminal, one line per step otherwise), the compiler's messages for a step
# that failed, and CMake's own output only when configuring fails. It exits
# non-zero when configuring or building fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true
cmake_options=()
targets=()
while (($# > 0)); do
  if [[ "$1" == --target ]]; then
    shift
    targets=("$@")
    break
  fi
  cmake_options+=("$1")
  shift
done

configure_log=$(mktemp)
trap 'rm -f "$configure_log"' EXIT
if ! cmake -S . -B "$build_dir" -G Ninja "${cmake_options[@]}" >"$configure_log" 2>&1; then
  cat "$configure_log" >&2
  echo "configuring $build_dir failed" >&2
  exit 1
fi
# Ninja writes its progress and the compiler's messages to standard output and
# draws the updating line only when that is a terminal.
if ((${#targets[@]} > 0)); then
  cmake --build "$build_dir" --target "${targets[@]}" >&2
else
  cmake --build "$build_dir" >&2
fi
