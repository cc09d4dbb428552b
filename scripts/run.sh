#!/usr/bin/env bash
# The run command: builds trevlin when needed, starts the desktop-server simulator on
# loopback, and plays a short demonstration on the trackpad against it (log in, move the
# pointer, click, double-click, drag, two-finger scroll, pinch, swipes), then the today widget
# with the same home (it logs in by itself, plays and puts the computer to sleep). Prints the app's
# output, then the records the simulator received, their fields between " | " and an empty
# field shown as "". Exits 0 only when the simulator received
# every record the demonstration should produce (scripts/demo/expected.sim), in order.
#
#   scripts/run.sh [--build-dir DIR] [--script FILE --expect FILE]
#     --build-dir DIR   use the trevlin already built in DIR (default: build/release, built
#                       here after installing what is missing, showing its progress; the
#                       build's log is build/release/build.log)
#     --script FILE     play FILE instead of the demonstration; --expect FILE is then the
#                       simulator script that checks what arrived
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/common.sh"
build=""
script=$root/scripts/demo/trackpad.script
expect=$root/scripts/demo/expected.sim

while (($#)); do
  case $1 in
    --build-dir) build=$(cd "$2" && pwd); shift 2 ;;
    --script) script=$2; shift 2 ;;
    --expect) expect=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

if [ -z "$build" ]; then
  build=$root/build/release
  build_app "$build"
fi
app=$build/apps/trevlin

work=$(mktemp -d)
cleanup() {
  stop_sim
  rm -rf "$work"
}
trap cleanup EXIT

start_sim "$work" --no-dnssd --script "$expect"
port=$sim_port

echo "== trevlin (server 127.0.0.1:$port, script $(basename "$script"))"
app_status=0
"$app" --home "$work/home" --server "127.0.0.1:$port" --script "$script" 2>"$work/app.err" || app_status=$?
if [ "$script" = "$root/scripts/demo/trackpad.script" ]; then
  echo "== corvane-widget (the same home: it connects to the app's last server by itself)"
  "$build/apps/corvane-widget" --assume-wifi --home "$work/home" --script "$root/scripts/demo/widget.script" \
    2>>"$work/app.err" || app_status=$?
fi

# The simulator's script waits for each expected record in turn: it has either said
# "script done" or, at its first missing record, failed and ended.
checked=""
for _ in $(seq 300); do
  if grep -q '^# script done' "$work/sim.log"; then checked=yes; break; fi
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
stop_sim

echo
echo "== records the simulator received (a run of equal records shown once, with its count)"
awk -f "$root/scripts/demo/records.awk" "$work/sim.log"
echo
if [ "$app_status" -ne 0 ]; then
  echo "run.sh: trevlin ended with status $app_status; its log:" >&2
  tail -n 20 "$work/app.err" >&2
  exit 1
fi
if [ -z "$checked" ]; then
  echo "run.sh: the simulator did not receive what the demonstration should produce:" >&2
  grep '^#' "$work/sim.log" | tail -n 3 >&2
  exit 1
fi
echo "run.sh: the simulator received every expected record"
