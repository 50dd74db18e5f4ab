#!/usr/bin/env bash
# Checks a built Debian package: tests/package_check.sh PACKAGE.deb "scanner-tui VERSION (COMMIT)"
# (the second argument is the version line the built program prints).
# Its metadata and contents, that the programs extracted from it run (version,
# help), and that the manual page renders without warnings.
set -euo pipefail
package=$1
version_line=$2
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
expect_eq "Architecture" "$(dpkg-deb -f "$package" Architecture)" "$(dpkg --print-architecture)"
depends=$(dpkg-deb -f "$package" Depends)
# Computed from the linked libraries, each with a version bound.
for library in libc6 'libstdc\+\+6' libgcc-s1 libssl3 libgnutls30 libsimdjson libunistring zlib1g; do
  grep -qE "(^|, )${library}[0-9a-z.-]* \(>= [^)]+\)" <<<"$depends" || fail "Depends: no $library in '$depends'"
done
expect_contains "Description" "$(dpkg-deb -f "$package" Description)" "stock-market scanner"

# Contents.
contents=$(dpkg-deb -c "$package" | awk '{print $6}')
for path in ./usr/bin/scanner-tui ./usr/bin/scanner-sim ./usr/share/man/man1/scanner-tui.1.gz \
  ./usr/share/doc/scanner-tui/README.md; do
  grep -qxF "$path" <<<"$contents" || fail "contents: $path missing"
done
outside=$(grep -vE '^\./(usr/|usr/(bin|share)(/.*)?)?$' <<<"$contents" || true)
[[ -z "$outside" ]] || fail "contents outside /usr/bin and /usr/share: $(head -3 <<<"$outside")"

# The programs as installed from the package.
dpkg-deb -x "$package" "$scratch/root"
program=$scratch/root/usr/bin/scanner-tui
expect_eq "scanner-tui --version" "$("$program" --version)" "$version_line"
help=$("$program" --help)
expect_contains "scanner-tui --help" "$help" "Usage: scanner-tui [OPTIONS]"
expect_contains "scanner-tui --help" "$help" "--quic-url <QUIC_URL>"
expect_contains "scanner-sim --help" "$("$scratch/root/usr/bin/scanner-sim" --help)" "Usage: scanner-sim"

# The manual page renders, without warnings, with the options of --help and the keys.
man_errors=$scratch/man.err
page=$(MANWIDTH=100 LC_ALL=C.UTF-8 man --warnings -l "$scratch/root/usr/share/man/man1/scanner-tui.1.gz" 2>"$man_errors")
[[ ! -s "$man_errors" ]] || fail "man -l warned: $(cat "$man_errors")"
for text in "scanner-tui - Terminal UI for Tickstone market scanner" "--max-rows MAX_ROWS" \
  "--api-key API_KEY" "KEYS" "EXIT STATUS" "Page Up"; do
  expect_contains "manual page" "$page" "$text"
done

if ((failures > 0)); then
  echo "package check: $failures failure(s) in $package" >&2
  exit 1
fi
echo "package check: $package is good"
