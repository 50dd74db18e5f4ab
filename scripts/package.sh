#!/usr/bin/env bash
# Builds the Debian package: scripts/package.sh [folder]
# Builds only what the package holds (the `programs` target: the three
# programs and their manual pages), in the folder as it is configured (build
# by default; scripts/test.sh passes its test build, where that is already
# built). The build's progress goes to standard error; standard output gets
# only the package's path: <folder>/scanner-tui_VERSION_ARCH.deb.
# Its dependencies are the runtime libraries dpkg-shlibdeps finds the programs link.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
scripts/build.sh "$build_dir" --target programs
cpack_output=$(cd "$build_dir" && cpack -G DEB 2>&1) || { echo "$cpack_output" >&2; exit 1; }
package=$(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' <<<"$cpack_output")
[[ -f "$package" ]] || { echo "$cpack_output" >&2; echo "no package was written" >&2; exit 1; }
echo "$package"
