#!/usr/bin/env bash
# Builds the tests where threads meet (feed, store, runtime, program; see
# SCANNER_TSAN_TESTS in tests/CMakeLists.txt) with ThreadSanitizer in
# build-tsan and runs them; any report fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCANNER_TSAN=ON -DBUILD_TESTING=ON -DSCANNER_BENCHMARKS=OFF
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
(cd build-tsan && ctest --output-on-failure --no-tests=error -j "$(nproc)")
