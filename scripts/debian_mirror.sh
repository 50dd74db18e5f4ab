#!/usr/bin/env bash
# Prints the Debian mirror the machine's apt takes this release's main
# component from (e.g. http://deb.debian.org/debian/), as apt's own
# configuration says, in one-line or deb822 sources alike:
#   scripts/debian_mirror.sh
# The scripts that download from Debian outside apt's own lists (simdjson's
# source package, debootstrap) use it, so that no mirror is written down here.
set -euo pipefail
# shellcheck source=/dev/null
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' |
  awk -v release="$codename" '$2 == release && $3 == "main" {print $1; exit}')
[[ -n "$mirror" ]] || { echo "no apt source for $codename main" >&2; exit 1; }
echo "$mirror"
