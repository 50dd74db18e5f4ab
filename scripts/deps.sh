#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the benchmarks need.
# Safe to run again: it asks apt only for what is missing, and updates the package
# lists once, only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config git ca-certificates
  # the linker (lld links in a third of the time of the default one)
  lld
  # libraries
  libboost1.81-dev libboost-url1.81-dev libssl-dev openssl
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev
  libsimdjson-dev libunistring-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  tmux python3 python3-pyte clang-format
  # the recording format's gzip files
  zlib1g-dev
  # the Debian package: dependencies computed by dpkg-shlibdeps (which uses file),
  # the manual pages checked with man, the package checked with lintian
  dpkg-dev file man-db lintian
  # the QUIC test peer
  golang-go golang-github-lucas-clemente-quic-go-dev
  # fuzz targets: clang with libFuzzer and the sanitizer runtimes
  clang-16 libclang-rt-16-dev
)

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
