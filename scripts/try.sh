#!/usr/bin/env bash
# Try the app by hand: builds trevlin when needed, then runs the desktop-server simulator and
# the app together in the test network (a private loopback with its own avahi-daemon: nothing
# reaches the real network) on a fresh home. Type the app's commands (`help`, or
# `trevlin --help`, lists them); `quit` or Ctrl-D ends. Then the simulator is stopped, the
# records it received are shown and the temporary home is removed. Needs root (the network).
#
#   sudo scripts/try.sh [--build-dir DIR] [--name NAME] [--password PASSWORD] [--widget]
#                       [-- OPTION...]
#     --build-dir DIR      use the trevlin already built in DIR (default: build/release,
#                          built here after installing what is missing)
#     --name NAME          the simulated computer's name (default "Trevlin Desk")
#     --password PASSWORD  the computer asks for PASSWORD: the app prompts for it
#     --widget             once the app has ended, run the app's today widget (Corvane) on
#                          the same home, reading your commands the same way
#     -- OPTION...         more options for trevlin (see trevlin --help)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/common.sh"
build=""
name="Trevlin Desk"
password=()
widget=()
app_options=()

while (($#)); do
  case $1 in
    --build-dir) build=$(cd "$2" && pwd); shift 2 ;;
    --name) name=$2; shift 2 ;;
    --password) password=(--password "$2"); shift 2 ;;
    --) shift; app_options=("$@"); break ;;
    --widget) widget=(--widget); shift ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "try.sh: unknown option $1 (try.sh --help)" >&2; exit 2 ;;
  esac
done

if [ "${TREVLIN_TESTNET:-}" != 1 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "try.sh: needs root for the test network: sudo $0" >&2; exit 2; }
  if [ -z "$build" ]; then
    build=$root/build/release
    build_app "$build"
  fi
  exec bash "$root/scripts/testnet/run.sh" bash "$0" --build-dir "$build" --name "$name" \
    "${password[@]}" "${widget[@]}" -- "${app_options[@]}"
fi
[ -n "$build" ] || { echo "try.sh: inside the test network, give --build-dir" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/trevlin-try.XXXXXX")
cleanup() {
  stop_sim
  rm -rf "$work"
}
trap cleanup EXIT

start_sim "$work" --name "$name" --control "$work/control" "${password[@]}"
cat <<END
try.sh: the computer "$name" (desktop-sim) listens on 127.0.0.1:$sim_port in the test network
try.sh: what it receives is logged to $work/sim.log; to make it send, from another terminal:
          sudo socat - UNIX-CONNECT:$work/control
        and a line such as: send MESSAGE hello   (tools/desktop-sim/desktop-sim --help lists them)
try.sh: the app's home is $work/home, its log (standard error) $work/app.log; both go at the end
try.sh: type commands for the app ("help" lists them; "quit" or Ctrl-D ends)
END

app_status=0
"$build/apps/trevlin" --home "$work/home" --server "127.0.0.1:$sim_port" "${app_options[@]}" \
  2>"$work/app.log" || app_status=$?
if ((${#widget[@]})); then
  echo "try.sh: the today widget on the same home (it finds the computer the app used last);"
  echo "try.sh: type commands for the widget (\"help\" lists them; \"quit\" or Ctrl-D ends)"
  "$build/apps/corvane-widget" --assume-wifi --home "$work/home" --app "$build/apps/trevlin" \
    2>>"$work/app.log" || app_status=$?
fi
stop_sim
# 1: a command failed (its error was shown); 130: Ctrl-C. Anything else is worth the log.
if ((app_status > 1 && app_status != 130)); then
  echo "try.sh: the app ended with status $app_status; the end of its log:" >&2
  tail -n 20 "$work/app.log" >&2
fi

echo
echo "== records the computer received (a run of equal records shown once, with its count)"
awk -f "$root/scripts/demo/records.awk" "$work/sim.log"
exit "$app_status"
