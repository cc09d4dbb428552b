#!/usr/bin/env bash
# Runs a command inside the test network: a private network namespace whose only interface is
# loopback (multicast on), with its own D-Bus system bus and an avahi-daemon limited to that
# loopback, so that DNS-SD discovery is real and no packet leaves the machine.
#   scripts/testnet/run.sh COMMAND [ARGS...]     e.g. scripts/testnet/run.sh ctest --test-dir build/sanitized
# Exits with COMMAND's exit code; the daemons are stopped by their process ids before that,
# and the private PID namespace ends anything else left behind.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${TREVLIN_TESTNET:-}" != 1 ]; then
  (($#)) || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
  [ "$(id -u)" -eq 0 ] || { echo "testnet: needs root for its namespaces" >&2; exit 2; }
  # The mount points must exist before the mount namespace hides the real directories.
  mkdir -p /run/dbus /run/avahi-daemon
  export TREVLIN_TESTNET=1
  exec unshare --net --mount --pid --fork --mount-proc -- bash "$here/run.sh" "$@"
fi

deadline_s=10
pids=()
logs=$(mktemp -d)
# Created before the daemons start, so that showing them on a failure never races their start.
: >"$logs/dbus.log"
: >"$logs/avahi.log"

stop_daemons() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  pids=()
}
trap 'stop_daemons; rm -rf "$logs"' EXIT

# Runs the given check command until it succeeds; fails, naming WHAT, once the deadline passes.
wait_for() {
  local what=$1; shift
  local end=$((SECONDS + deadline_s))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= end)); then
      echo "testnet: $what did not become ready within ${deadline_s}s" >&2
      tail -n 20 "$logs"/*.log >&2
      return 1
    fi
    sleep 0.05
  done
}

ip link set lo up multicast on

mount -t tmpfs -o mode=0755 tmpfs /run/dbus
mount -t tmpfs -o mode=0755 tmpfs /run/avahi-daemon
# Keep the machine's static services and hosts out of the test network.
[ -d /etc/avahi/services ] && mount -t tmpfs -o mode=0755 tmpfs /etc/avahi/services
[ -f /etc/avahi/hosts ] && mount --bind /dev/null /etc/avahi/hosts

dbus-daemon --config-file="$here/dbus-system.conf" --nofork --nopidfile --nosyslog 2>"$logs/dbus.log" &
pids+=($!)
wait_for "the D-Bus system bus" \
  dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId

avahi-daemon --file="$here/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits \
  --no-proc-title 2>"$logs/avahi.log" &
pids+=($!)
avahi_running() {
  avahi-daemon --check &&
    dbus-send --system --print-reply --dest=org.freedesktop.Avahi / \
      org.freedesktop.Avahi.Server.GetState | grep -q 'int32 2'
}
wait_for "avahi-daemon" avahi_running

set +e
"$@"
rc=$?
set -e
stop_daemons
exit "$rc"
