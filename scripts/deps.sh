#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs:
#   scripts/deps.sh            everything: the build, the tests, the benchmarks,
#                              the packages, fuzzing and the static release
#   scripts/deps.sh programs   only what building and running the programs
#                              needs (what scripts/run.sh installs)
# Safe to run again: it asks apt only for what is missing, and updates the package
# lists once, only when something is missing.
set -euo pipefail

# The compiler, the build tools and the libraries the programs link.
packages=(
  # toolchain
  g++ cmake ninja-build pkg-config
  # the linker (lld links in a third of the time of the default one)
  lld
  # the root certificates compiled into the programs
  ca-certificates
  # libraries
  libboost1.81-dev libboost-url1.81-dev libssl-dev
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev
  libsimdjson-dev libunistring-dev
  # the recording format's gzip files
  zlib1g-dev
)
if [[ "${1:-}" != programs ]]; then
  packages+=(
    git openssl
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
    tmux python3 python3-pyte clang-format
    # the Debian package: dependencies computed by dpkg-shlibdeps (which uses file),
    # the manual pages checked with man, the package checked with lintian
    dpkg-dev file man-db lintian
    # the QUIC test peer
    golang-go golang-github-lucas-clemente-quic-go-dev
    # fuzz targets: clang with libFuzzer and the sanitizer runtimes
    clang-16 libclang-rt-16-dev
    # the static release (scripts/release.sh): simdjson's source package is
    # unpacked with dpkg-source (dpkg-dev, above); its programs are checked in an
    # empty root with busybox's shell, and on other Debian releases
    # (scripts/debootstrap_check.sh)
    busybox-static debootstrap
  )
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]} > 0)); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  echo "Installing ${#missing[@]} missing Debian packages (this can take several minutes): ${missing[*]}" >&2
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
