#!/usr/bin/env bash
# Builds the Debian package: scripts/package.sh [folder]
# Prints the package's path: <folder>/scanner-tui_VERSION_ARCH.deb (folder: build).
# Its dependencies are the runtime libraries dpkg-shlibdeps finds the programs link.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
scripts/build.sh "$build_dir" >/dev/null
cpack_output=$(cd "$build_dir" && cpack -G DEB)
package=$(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' <<<"$cpack_output")
[[ -f "$package" ]] || { echo "$cpack_output" >&2; echo "no package was written" >&2; exit 1; }
echo "$package"
