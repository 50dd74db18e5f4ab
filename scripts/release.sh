#!/usr/bin/env bash
# Builds the release: scripts/release.sh [folder]
# Installs what is missing, builds the fully static configuration
# (-DSCANNER_STATIC=ON) in the folder (build-release by default; scripts/test.sh
# passes its static test build), and writes into that folder:
#   scanner-tui-VERSION-linux-x86_64.tar.gz   the three stripped programs,
#       their manual pages, the user guide, the sample recording, the copyright
#       and the licence texts it names, laid out as a prefix (bin/, share/)
#   scanner-tui-VERSION-linux-x86_64.tar.gz.sha256   its SHA-256 (sha256sum -c)
#   scanner-tui_VERSION_amd64.deb   the same programs as a Debian package with
#       no dependencies
# Progress goes to standard error; standard output gets only the three paths,
# one a line, in that order.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-release}

scripts/deps.sh
options=(-DSCANNER_STATIC=ON)
# A new folder builds only what is released; an existing one keeps its switches.
[[ -f "$build_dir/CMakeCache.txt" ]] || options+=(-DBUILD_TESTING=OFF -DSCANNER_BENCHMARKS=OFF)
echo "Building the static programs in $build_dir" >&2
scripts/build.sh "$build_dir" "${options[@]}" --target programs

version=$("$build_dir/scanner-tui" --version | awk '{print $2}')
arch=$(uname -m)
name=scanner-tui-$version-linux-$arch
stage=$build_dir/release
rm -rf "$stage"
mkdir -p "$stage"
cmake --install "$build_dir" --prefix "$stage/$name" --strip >/dev/null
rm -r "$stage/$name/share/lintian"  # the .deb's alone
licenses=$stage/$name/share/doc/scanner-tui/licenses
mkdir -p "$licenses"
for license in LGPL-2.1 LGPL-3 GPL-2 GPL-3 Apache-2.0 MPL-2.0; do
  cp "/usr/share/common-licenses/$license" "$licenses/"
done
awk '/^GCC RUNTIME LIBRARY EXCEPTION$/ {on = 1} on {print} /^requirements of the license of GCC\.$/ {exit}' \
  /usr/share/doc/gcc-12-base/copyright >"$licenses/GCC-Runtime-Library-Exception-3.1"
[[ -s "$licenses/GCC-Runtime-Library-Exception-3.1" ]] || { echo "no GCC runtime exception text found" >&2; exit 1; }
for program in scanner-tui scanner-sim scanner-record; do
  file "$stage/$name/bin/$program" | grep -q "statically linked" ||
    { echo "$program is not statically linked" >&2; exit 1; }
done

# The same bytes from the same build: sorted names, one owner, the time of
# the project's last commit (or SOURCE_DATE_EPOCH), gzip without a name.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
archive=$build_dir/$name.tar.gz
echo "Writing $archive" >&2
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -cf - "$name" |
  gzip -9n >"$archive"
(cd "$build_dir" && sha256sum "$name.tar.gz" >"$name.tar.gz.sha256")

echo "Writing the Debian package" >&2
package=$(scripts/package.sh "$build_dir")
[[ -z "$(dpkg-deb -f "$package" Depends)" ]] || { echo "$package has dependencies" >&2; exit 1; }

realpath "$archive" "$archive.sha256" "$package"
