#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite three times:
# as built for use, in the fully static configuration of the release (whose
# archive and .deb are then checked, and run in an empty root), and under
# AddressSanitizer and UndefinedBehaviorSanitizer; then the tests where threads
# meet under ThreadSanitizer, and a smoke run of every fuzz target. Any failure
# or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

jobs=$(nproc)
# Each stage's heading with the minutes and seconds since the start, so that a
# log shows where the time went.
stage() { printf '== %s (%d:%02d)\n' "$1" $((SECONDS / 60)) $((SECONDS % 60)); }

stage "build"
scripts/build.sh build -DBUILD_TESTING=ON -DSCANNER_BENCHMARKS=ON
stage "tests"
(cd build && ctest --output-on-failure --no-tests=error -j "$jobs")
stage "package"
package=$(scripts/package.sh build)
tests/package_check.sh "$package" "$(build/scanner-tui --version)"

stage "static build"
# The release's configuration, with its tests (not the benchmarks).
scripts/build.sh build-static -DSCANNER_STATIC=ON -DBUILD_TESTING=ON -DSCANNER_BENCHMARKS=OFF
stage "static tests"
(cd build-static && ctest --output-on-failure --no-tests=error -j "$jobs")
stage "release: archive, package, empty root"
release_paths=$(scripts/release.sh build-static)
mapfile -t release <<<"$release_paths"
(cd "$(dirname "${release[1]}")" && sha256sum --quiet -c "$(basename "${release[1]}")")
tests/package_check.sh "${release[2]}" "$(build-static/scanner-tui --version)" static
tests/release_root_check.sh "${release[0]}"

stage "build with sanitizers"
# Unoptimized, with line tables only for debug information: reports keep
# their functions and lines, and the heaviest sources compile a fifth faster.
# Each test program runs as one test: a process per case would spend more
# time starting and ending under the sanitizers than running the cases.
scripts/build.sh build-sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DSCANNER_SANITIZE=ON \
  -DBUILD_TESTING=ON -DSCANNER_BENCHMARKS=OFF -DSCANNER_WHOLE_TEST_PROGRAMS=ON
stage "tests with sanitizers"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
(cd build-sanitize && ctest --output-on-failure --no-tests=error -j "$jobs")

stage "build and tests with ThreadSanitizer"
scripts/tsan.sh

# ---- Fuzz smoke run: every fuzz target for a bounded time (clang-16 with
# libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer); any finding fails.
stage "fuzz targets, smoke run"
scripts/fuzz.sh 30
stage "done"
