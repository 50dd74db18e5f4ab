#!/usr/bin/env bash
# Builds the release: scripts/release.sh [--arch aarch64] [folder]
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
# --arch aarch64 cross-compiles for 64-bit Arm (cmake/aarch64-linux-gnu.cmake)
# into build-release-aarch64 by default: it adds arm64 to dpkg's architectures
# and installs Debian's cross compiler, the arm64 libraries and
# qemu-user-static (which runs the programs to write their manual pages).
set -euo pipefail
cd "$(dirname "$0")/.."
arch=$(uname -m)
if [[ "${1:-}" == --arch ]]; then
  arch=${2:-}
  shift 2 || { echo "usage: scripts/release.sh [--arch aarch64] [folder]" >&2; exit 2; }
fi
options=(-DSCANNER_STATIC=ON)
default_dir=build-release
if [[ $arch != "$(uname -m)" ]]; then
  [[ $arch == aarch64 ]] || { echo "scripts/release.sh: no cross build for $arch (only aarch64)" >&2; exit 2; }
  options+=(-DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake)
  default_dir=build-release-aarch64
fi
build_dir=${1:-$default_dir}

scripts/deps.sh >&2
if [[ $arch == aarch64 && $(uname -m) != aarch64 ]]; then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  cross=(g++-aarch64-linux-gnu qemu-user-static)
  for package in libboost1.81-dev libboost-url1.81-dev libssl-dev libngtcp2-dev libngtcp2-crypto-gnutls-dev \
    libgnutls28-dev libunistring-dev zlib1g-dev; do
    cross+=("$package:arm64")
  done
  missing=()
  for package in "${cross[@]}"; do
    [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true) == "install ok installed" ]] || missing+=("$package")
  done
  if ((${#missing[@]} > 0)); then
    echo "Installing the cross compiler and the arm64 libraries: ${missing[*]}" >&2
    dpkg --print-foreign-architectures | grep -qx arm64 || "${sudo_cmd[@]}" dpkg --add-architecture arm64
    "${sudo_cmd[@]}" apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
  fi
fi
# A new folder builds only what is released; an existing one keeps its switches.
[[ -f "$build_dir/CMakeCache.txt" ]] || options+=(-DBUILD_TESTING=OFF -DSCANNER_BENCHMARKS=OFF)
echo "Building the static programs in $build_dir" >&2
scripts/build.sh "$build_dir" "${options[@]}" --target programs

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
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
