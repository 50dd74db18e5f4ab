#!/usr/bin/env bash
# Fetches simdjson's amalgamated source for the static build:
#   scripts/fetch_simdjson.sh FOLDER
# Debian ships simdjson only as a shared library; its source package holds the
# one-file form (singleheader/simdjson.cpp) the static build compiles instead.
# This downloads the source package of exactly the installed libsimdjson-dev
# from the mirror the machine's apt already uses, through a private sources
# list, package lists and cache in a scratch folder (the machine's apt
# configuration and state stay as they were), checks that the package's
# simdjson.h is the installed /usr/include/simdjson.h byte for byte, and writes
# FOLDER/simdjson.cpp. Progress and errors go to standard error.
set -euo pipefail
folder=$1
say() { echo "fetch_simdjson: $*" >&2; }

source_name=$(dpkg-query -W -f='${source:Package}' libsimdjson-dev)
source_version=$(dpkg-query -W -f='${source:Version}' libsimdjson-dev)
# shellcheck source=/dev/null
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=$("$(dirname "$0")/debian_mirror.sh")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/parts" "$scratch/lists/partial" "$scratch/cache/archives/partial" "$scratch/source"
# As root, apt downloads as the user _apt, which must reach the folders.
chmod 755 "$scratch"
if [[ $(id -u) -eq 0 ]] && id _apt >/dev/null 2>&1; then chown _apt "$scratch/source"; fi
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $codename main" \
  >"$scratch/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$scratch/sources.list" -o "Dir::Etc::SourceParts=$scratch/parts"
  -o "Dir::State::Lists=$scratch/lists" -o "Dir::Cache=$scratch/cache" -o Debug::NoLocking=true)

say "downloading the source package $source_name $source_version from $mirror"
apt-get "${apt_options[@]}" -qq update >&2
(cd "$scratch/source" && apt-get "${apt_options[@]}" -qq source --download-only "$source_name=$source_version" >&2)
# apt-get has checked the files against the signed Sources index.
dpkg-source --no-check -x "$scratch/source/${source_name}_${source_version#*:}.dsc" "$scratch/source/tree" >/dev/null
if ! cmp -s "$scratch/source/tree/singleheader/simdjson.h" /usr/include/simdjson.h; then
  say "the source package's simdjson.h differs from /usr/include/simdjson.h"
  exit 1
fi
mkdir -p "$folder"
cp "$scratch/source/tree/singleheader/simdjson.cpp" "$folder/simdjson.cpp.new"
mv "$folder/simdjson.cpp.new" "$folder/simdjson.cpp"
say "wrote $folder/simdjson.cpp"
