#!/usr/bin/env bash
# Checks the release archive on other Debian releases:
#   scripts/debootstrap_check.sh [ARCHIVE]
# (default: the archive scripts/release.sh writes into build-release). Needs
# root. For Debian 11 (bullseye) and Debian 13 (trixie) it builds a minimal
# system with `debootstrap --variant=minbase` from the mirror the machine's apt
# uses (scripts/debian_mirror.sh), and runs tests/release_root_check.sh in it:
# version, help, the scanner against the simulator on loopback, q, and an
# unknown host's lookup. The trixie system also has libnss-myhostname,
# named in its nsswitch.conf: the check there shows that the static programs'
# lookup of an unknown host fails the usual way. Beside them, a static program
# without the programs' pinned host lookup (a plain getaddrinfo call) is run
# in the same system, to show what the pin prevents. Prints each step's time.
# Each system takes a minute or two to build; they are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
archive=${1:-}
if [[ -z "$archive" ]]; then
  archive=$(ls build-release/scanner-tui-*-linux-"$(uname -m)".tar.gz 2>/dev/null | tail -n 1)
  [[ -n "$archive" ]] || { echo "no release archive: run scripts/release.sh first" >&2; exit 1; }
fi
archive=$(realpath "$archive")
[[ $(id -u) -eq 0 ]] || { echo "scripts/debootstrap_check.sh needs root (debootstrap, chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "debootstrap is not installed (scripts/deps.sh installs it)" >&2; exit 1; }

mirror=$(scripts/debian_mirror.sh)
scratch=$(mktemp -d /var/tmp/scanner-debootstrap.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
stage() { printf '== %s (%d:%02d)\n' "$1" $((SECONDS / 60)) $((SECONDS % 60)); }

# A static program that looks a name up through the C library as it comes,
# its hosts lookup not pinned: what the release's programs would do without it.
cat >"$scratch/lookup.c" <<'EOF'
#include <netdb.h>
#include <stdio.h>
int main(int argc, char** argv) {
    struct addrinfo* found = NULL;
    int status = getaddrinfo(argc > 1 ? argv[1] : "localhost", "443", NULL, &found);
    printf("getaddrinfo: %s\n", status == 0 ? "found" : gai_strerror(status));
    return 0;
}
EOF
# The C library warns that a static getaddrinfo loads modules at run time:
# that is what this program is here to show.
gcc -static -O2 -o "$scratch/lookup" "$scratch/lookup.c" 2>/dev/null

failures=0
for suite in bullseye trixie; do
  root=$scratch/$suite
  include=()
  [[ $suite == trixie ]] && include=(--include=libnss-myhostname)
  stage "debootstrap --variant=minbase ${include[*]} $suite"
  start=$SECONDS
  if ! debootstrap --variant=minbase "${include[@]}" "$suite" "$root" "$mirror" >"$scratch/$suite.log" 2>&1; then
    tail -n 20 "$scratch/$suite.log" >&2
    echo "debootstrap of $suite failed" >&2
    exit 1
  fi
  echo "$suite: built in $((SECONDS - start)) s, $(du -sh "$root" | cut -f1), C library $(chroot "$root" dpkg-query -W -f='${Version}' libc6)"
  if [[ $suite == trixie ]]; then
    grep -q '^hosts:.*myhostname' "$root/etc/nsswitch.conf" ||
      sed -i 's/^hosts:.*/hosts:          files myhostname dns/' "$root/etc/nsswitch.conf"
    echo "$suite: /etc/nsswitch.conf: $(grep '^hosts:' "$root/etc/nsswitch.conf")"
  fi
  stage "release check in $suite"
  start=$SECONDS
  tests/release_root_check.sh "$archive" "$root" || failures=$((failures + 1))
  echo "$suite: checked in $((SECONDS - start)) s"
  if [[ $suite == trixie ]]; then
    cp "$scratch/lookup" "$root/tmp/lookup"
    cp "$root/etc/resolv.conf" "$scratch/resolv.conf" 2>/dev/null || true
    echo "nameserver 127.0.0.1" >"$root/etc/resolv.conf"
    status=0
    chroot "$root" /tmp/lookup no-such-host.invalid || status=$?
    echo "$suite: a static program without the pinned lookup, for no-such-host.invalid: status $status$( ((status > 128)) && echo " (signal $((status - 128)))")"
  fi
  rm -rf "$root"
done
stage "done"
if ((failures > 0)); then
  echo "debootstrap check: $failures release(s) failed" >&2
  exit 1
fi
echo "debootstrap check: good"
