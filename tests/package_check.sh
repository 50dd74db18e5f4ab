#!/usr/bin/env bash
# Checks a built Debian package: tests/package_check.sh PACKAGE.deb "scanner-tui VERSION (COMMIT)" [static]
# (the second argument is the version line the built program prints).
# Its metadata and contents, that the programs extracted from it run (version,
# help), that their manual pages render without warnings and name the
# version, and that lintian finds no errors in it (its warnings are shown).
# With "static", the package of the fully static build (scripts/release.sh):
# no dependencies, statically linked programs whose pages say how they look
# host names up, a copyright naming every linked library, and neither errors
# nor warnings from lintian.
set -euo pipefail
package=$1
version_line=$2
static=false
[[ "${3:-}" == static ]] && static=true
version=$(awk '{print $2}' <<<"$version_line")
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_eq() { [[ "$2" == "$3" ]] || fail "$1: expected '$3', got '$2'"; }
expect_contains() { grep -qF -- "$3" <<<"$2" || fail "$1: '$3' missing"; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Metadata.
expect_eq "Package" "$(dpkg-deb -f "$package" Package)" "scanner-tui"
expect_eq "Version" "$(dpkg-deb -f "$package" Version)" "$version"
# The machine's architecture, or for the static aarch64 release (whose
# programs then run under qemu-user-static) arm64.
architecture=$(dpkg --print-architecture)
run=()
if $static && [[ $(dpkg-deb -f "$package" Architecture) == arm64 && $architecture != arm64 ]]; then
  architecture=arm64
  run=(qemu-aarch64-static)
fi
expect_eq "Architecture" "$(dpkg-deb -f "$package" Architecture)" "$architecture"
depends=$(dpkg-deb -f "$package" Depends)
if $static; then
  expect_eq "Depends" "$depends" ""
else
  # Computed from the linked libraries, each with a version bound.
  for library in libc6 'libstdc\+\+6' libgcc-s1 libssl3 libgnutls30 libsimdjson libunistring zlib1g; do
    grep -qE "(^|, )${library}[0-9a-z.-]* \(>= [^)]+\)" <<<"$depends" || fail "Depends: no $library in '$depends'"
  done
fi
expect_contains "Description" "$(dpkg-deb -f "$package" Description)" "stock-market scanner"

# Contents: the programs, their manual pages, the user's documentation (not
# the developers' README), the copyright and the changelog.
contents=$(dpkg-deb -c "$package" | awk '{print $6}')
doc=./usr/share/doc/scanner-tui
for path in ./usr/bin/scanner-tui ./usr/bin/scanner-sim ./usr/bin/scanner-record \
  ./usr/share/man/man1/scanner-tui.1.gz ./usr/share/man/man1/scanner-sim.1.gz \
  ./usr/share/man/man1/scanner-record.1.gz "$doc/user-guide.md" "$doc/copyright" "$doc/changelog.gz"; do
  grep -qxF "$path" <<<"$contents" || fail "contents: $path missing"
done
! grep -qxF "$doc/README.md" <<<"$contents" || fail "contents: the developers' README is shipped"
outside=$(grep -vE '^\./(usr/|usr/(bin|share)(/.*)?)?$' <<<"$contents" || true)
[[ -z "$outside" ]] || fail "contents outside /usr/bin and /usr/share: $(head -3 <<<"$outside")"

# The programs as installed from the package.
dpkg-deb -x "$package" "$scratch/root"
bin=$scratch/root/usr/bin
expect_eq "scanner-tui --version" "$("${run[@]}" "$bin/scanner-tui" --version)" "$version_line"
help=$("${run[@]}" "$bin/scanner-tui" --help)
expect_contains "scanner-tui --help" "$help" "Usage: scanner-tui [OPTIONS]"
expect_contains "scanner-tui --help" "$help" "--quic-url <QUIC_URL>"
expect_contains "scanner-sim --help" "$("${run[@]}" "$bin/scanner-sim" --help)" "Usage: scanner-sim"
expect_contains "scanner-record --help" "$("${run[@]}" "$bin/scanner-record" --help)" "Usage: scanner-record"

# The user's documentation and the copyright in Debian's machine-readable format.
guide=$(cat "$scratch/root/${doc#./}/user-guide.md" 2>/dev/null || true)
expect_contains "user-guide.md" "$guide" "scanner-tui --url"
[[ "$guide" != *build/* ]] || fail "user-guide.md names the build folder"
copyright=$(cat "$scratch/root/${doc#./}/copyright" 2>/dev/null || true)
expect_contains "copyright" "$copyright" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
if $static; then
  for program in scanner-tui scanner-sim scanner-record; do
    file "$bin/$program" | grep -q "statically linked" || fail "$program is not statically linked: $(file "$bin/$program")"
  done
  # Every library linked in, its licence, and the way to relink.
  for text in "GnuTLS" "nettle" "GMP" "libtasn1" "libunistring" "libidn2" "GNU C Library" "libstdc++" "OpenSSL" \
    "zlib" "simdjson" "Boost" "ngtcp2" "Mozilla" "License: LGPL-2.1+" "License: LGPL-3+ or GPL-2+" \
    "License: Apache-2.0" "License: BSL-1.0" "License: MIT" "License: Zlib" "Relinking with a changed library" \
    "gnutls28 " "nettle " "gmp " "(libc6-dev" "scripts/release.sh"; do
    expect_contains "copyright" "$copyright" "$text"
  done
fi

# Each manual page renders without warnings, with the options of its
# program's --help, and names the version in its footer.
render_page() {
  MANWIDTH=100 LC_ALL=C.UTF-8 man --warnings -l "$scratch/root/usr/share/man/man1/$1.1.gz" \
    >"$scratch/$1.page" 2>"$scratch/$1.warnings" || true
  [[ ! -s "$scratch/$1.warnings" ]] || fail "man -l $1 warned: $(cat "$scratch/$1.warnings")"
}
for program in scanner-tui scanner-sim scanner-record; do
  render_page "$program"
  expect_contains "$program manual page footer" "$(tail -n 1 "$scratch/$program.page")" "$version_line"
done
for text in "scanner-tui - Terminal UI for Tickstone market scanner" "--max-rows MAX_ROWS" \
  "--api-key API_KEY" "KEYS" "EXIT STATUS" "Page Up" "Ctrl+L"; do
  expect_contains "scanner-tui manual page" "$(cat "$scratch/scanner-tui.page")" "$text"
done
for text in "scanner-sim - a local market-scanner feed" "--symbols N" "--replay FILE" "Fault modes"; do
  expect_contains "scanner-sim manual page" "$(cat "$scratch/scanner-sim.page")" "$text"
done
for text in "scanner-record - records a live scanner feed" "-o, --output FILE" "RECORDING FORMAT"; do
  expect_contains "scanner-record manual page" "$(cat "$scratch/scanner-record.page")" "$text"
done
if $static; then
  for program in scanner-tui scanner-sim scanner-record; do
    expect_contains "$program manual page" "$(cat "$scratch/$program.page")" "HOST NAMES"
  done
fi

# Debian's package checker: no errors. Its warnings and notes are shown.
# The static package: no warnings either.
lintian_output=$scratch/lintian.out
fail_on=error
$static && fail_on=error,warning
if ! lintian --fail-on "$fail_on" --display-info "$package" >"$lintian_output" 2>&1; then
  fail "lintian found errors: $(grep -E '^[EW]: ' "$lintian_output" || cat "$lintian_output")"
fi
grep -E '^[WI]: ' "$lintian_output" || true

if ((failures > 0)); then
  echo "package check: $failures failure(s) in $package" >&2
  exit 1
fi
echo "package check: $package is good"
