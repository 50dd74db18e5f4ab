#!/usr/bin/env bash
# Runs the release archive's programs in a root file system of their own:
#   tests/release_root_check.sh ARCHIVE [ROOT]
# Programs of another architecture (the aarch64 release on x86_64) run under
# qemu-user-static, copied into the root beside them.
# Without ROOT, in an empty root that holds only the programs, busybox-static
# (for a shell), the device nodes they open and an /etc/hosts; with ROOT (a
# debootstrap'd system, scripts/debootstrap_check.sh), in that system, the
# archive unpacked into its /opt. Needs root (chroot, mknod).
#
# In a private tmux server of 120x30 it runs, inside the root: scanner-tui
# --version and --help; then scanner-sim on loopback and scanner-tui against
# it by the name localhost (looked up in the root's /etc/hosts), which must
# show "● Connected" with rows, and q must end it with status 0; then
# scanner-record against a host name nobody knows, which must report the
# failed attempt on its progress line and go on retrying, not crash. The
# root's resolv.conf names only 127.0.0.1, where no name server listens, so
# no query leaves the machine. Each screen is printed as text.
set -euo pipefail
archive=$(realpath "$1")
given_root=${2:-}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

scratch=$(mktemp -d)
socket="scanner-root-$$"
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

if [[ -n "$given_root" ]]; then
  root=$(realpath "$given_root")
else
  root=$scratch/root
  mkdir -p "$root"/{bin,dev,etc,tmp,opt}
  chmod 1777 "$root/tmp"
  cp /bin/busybox "$root/bin/busybox"
  for tool in sh sleep head sed cat kill echo tail grep; do ln -s busybox "$root/bin/$tool"; done
  mknod -m 666 "$root/dev/null" c 1 3
  mknod -m 666 "$root/dev/zero" c 1 5
  mknod -m 666 "$root/dev/random" c 1 8
  mknod -m 666 "$root/dev/urandom" c 1 9
  mknod -m 666 "$root/dev/tty" c 5 0
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost\n' >"$root/etc/hosts"
fi
install_dir=/opt/scanner-tui-check-$$
mkdir -p "$root$install_dir"
tar -C "$root$install_dir" --strip-components=1 -xzf "$archive"
run=""
program_arch=$(file -b "$root$install_dir/bin/scanner-tui")
if [[ $program_arch == *aarch64* && $(uname -m) != aarch64 ]]; then
  cp /usr/bin/qemu-aarch64-static "$root$install_dir/bin/"
  run="$install_dir/bin/qemu-aarch64-static "
  echo "running the aarch64 programs under $(qemu-aarch64-static --version | head -n 1)"
fi
grep -qw localhost "$root/etc/hosts" 2>/dev/null || printf '127.0.0.1\tlocalhost\n' >>"$root/etc/hosts"
resolv_backup=""
if [[ -e "$root/etc/resolv.conf" || -L "$root/etc/resolv.conf" ]]; then
  resolv_backup=$scratch/resolv.conf
  cp -P "$root/etc/resolv.conf" "$resolv_backup"
  rm -f "$root/etc/resolv.conf"
fi
echo "nameserver 127.0.0.1" >"$root/etc/resolv.conf"
restore_root() {
  rm -rf "${root:?}$install_dir" "$root/tmp/scanner-check"
  rm -f "$root/etc/resolv.conf"
  [[ -z "$resolv_backup" ]] || cp -P "$resolv_backup" "$root/etc/resolv.conf"
}
trap 'restore_root; cleanup' EXIT

# The script that runs inside the root, in its own shell (busybox's or the
# system's). It waits for a line on its input between the steps, so that each
# screen is read before the next step clears it.
cat >"$root$install_dir/check.sh" <<EOF
PATH=$install_dir/bin:/bin:/usr/bin
work=/tmp/scanner-check
mkdir -p \$work
${run}$install_dir/bin/scanner-tui --version
${run}$install_dir/bin/scanner-tui --help | head -n 4
echo "== step: versions shown"
read step
${run}$install_dir/bin/scanner-sim --symbols 2000 --rate 500 --batch 50 >\$work/sim.out 2>\$work/sim.err &
sim=\$!
while [ ! -s \$work/sim.out ]; do sleep 0.1; done
url=\$(head -n 1 \$work/sim.out | sed 's/127\\.0\\.0\\.1/localhost/')
${run}$install_dir/bin/scanner-tui --url "\$url"
echo "scanner-tui ended with status \$?"
kill \$sim
echo "== step: scanner-tui ended"
read step
${run}$install_dir/bin/scanner-record --url wss://no-such-host.invalid/api/ws/scanner -o \$work/record.jsonl &
record=\$!
sleep 3
kill -INT \$record
wait \$record
echo
echo "scanner-record ended with status \$?"
echo "== step: done"
sleep 3600
EOF

screen() { tmux -L "$socket" capture-pane -p -t check | sed -e 's/[[:space:]]*$//' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }
wait_for() {  # wait_for SECONDS TEXT
  local deadline=$((SECONDS + $1))
  until screen | grep -qF -- "$2"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
show() { echo "--- screen: $1"; screen; echo "---"; }

tmux -L "$socket" -f /dev/null new-session -d -s check -x 120 -y 30 "chroot $root /bin/sh $install_dir/check.sh"
if ! wait_for 20 "== step: versions shown"; then
  show "the programs did not start"
  exit 1
fi
show "--version and --help"
screen | grep -qE '^scanner-tui [0-9]+\.[0-9]+\.[0-9]+ \(' || fail "no version line"
screen | grep -qF "Usage: scanner-tui [OPTIONS]" || fail "no usage line"

tmux -L "$socket" send-keys -t check Enter
rows() { screen | grep -cE '^│ [A-Z][A-Z.-]* +[0-9]' || true; }
deadline=$((SECONDS + 30))
until screen | grep -qF "● Connected  │  " && (($(rows) >= 10)); do
  if ((SECONDS >= deadline)); then
    fail "scanner-tui did not show the connected feed with rows"
    break
  fi
  sleep 0.2
done
show "scanner-tui against scanner-sim on loopback (ws://localhost)"
tmux -L "$socket" send-keys -t check q
wait_for 10 "== step: scanner-tui ended" || fail "q did not end scanner-tui"
show "after q"
screen | grep -qF "scanner-tui ended with status 0" || fail "scanner-tui did not end with status 0"

tmux -L "$socket" send-keys -t check Enter
wait_for 20 "== step: done" || fail "scanner-record did not end"
show "scanner-record against an unknown host"
screen | grep -qF "disconnected, retrying in 5 s (" || fail "scanner-record did not report the failed lookup"
screen | grep -qE "scanner-record ended with status (0|130)$" || fail "scanner-record did not end as Ctrl+C ends it"

if ((failures > 0)); then
  echo "root check: $failures failure(s)" >&2
  exit 1
fi
echo "root check: good"
