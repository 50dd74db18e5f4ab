#!/usr/bin/env bash
# Builds the tests where threads meet (feed, store, runtime, program; see
# SCANNER_TSAN_TESTS in tests/CMakeLists.txt) with ThreadSanitizer in
# build-tsan and runs them; any report fails. Only those tests and the programs
# they run are built, with line tables only for debug information: reports
# keep their functions and lines. At -O1 the tests still run at a reasonable
# speed under ThreadSanitizer, and the heaviest sources compile a third faster
# than at -O2. Each test program runs as one test (one process for all its
# cases), as in the AddressSanitizer stage.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DSCANNER_TSAN=ON -DBUILD_TESTING=ON -DSCANNER_BENCHMARKS=OFF -DSCANNER_WHOLE_TEST_PROGRAMS=ON >/dev/null
cmake --build build-tsan --target scanner_tests
# The suppressions hold only false reports, each explained in the file.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan_suppressions.txt"
(cd build-tsan && ctest --output-on-failure --no-tests=error -j "$(nproc)")
