#!/usr/bin/env bash
# The run command: builds trevlin when needed, starts the desktop-server simulator on
# loopback, and plays a short demonstration on the trackpad against it (log in, move the
# pointer, click, double-click, drag, two-finger scroll, pinch, swipes; a phone call the user
# leaves the app for and comes back from), then the today widget
# with the same home (it logs in by itself, plays and puts the computer to sleep), then the
# drawing tablet: a finger stroke with force and a stroke of a simulated Quill pen on an air of
# the run's own, played through the pen's control socket, then a launch with a simulated
# Kestrel pen on the same air, whose stroke a palm beside it does not disturb. Prints the app's
# output, then the records the simulator received, their fields between " | " and an empty
# field shown as "". The app's analytics report to a local HTTPS report server
# (tools/report-server); a second short launch sends the session the first one kept, and the
# sessions the server received are printed as the independent reader decodes them. Last, the
# app crashes on purpose ("crash SIGSEGV") and starts once more: the crash log its crash
# reporter left arrives at the report server inside that launch's report and is printed
# decoded; Faultline's crash record is shown after the crash and the session file the next
# launch made of it after that, decoded. Exits 0 only when the simulator received every
# record the demonstration should produce (scripts/demo/expected.sim), in order, the report
# server received a session, the crash log came with the report after the crash, and
# Faultline's files hold what scripts/demo/faultline.expected lists. The crash reporter
# (--reporting-server) fetched its settings at the first launch, and a last launch uploads
# the crash's session file, printed as protoc decodes it, beside the event logs (gzip) it
# packaged and sent.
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
    --build-dir|--script|--expect)
      if (($# < 2)); then echo "run.sh: $1 wants a value (run.sh --help)" >&2; exit 2; fi ;;
  esac
  case $1 in
    --build-dir)
      if ! build=$(cd "$2" 2>/dev/null && pwd); then echo "run.sh: --build-dir $2: no such folder" >&2; exit 2; fi
      shift 2 ;;
    --script) script=$2; shift 2 ;;
    --expect) expect=$2; shift 2 ;;
    # The header whole: every comment line up to the first line of code.
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
# The demonstration's records are no check of another script.
if [ "$script" != "$root/scripts/demo/trackpad.script" ] && [ "$expect" = "$root/scripts/demo/expected.sim" ]; then
  echo "run.sh: --script FILE wants --expect FILE too: the simulator script that checks what arrives" >&2
  exit 2
fi

for file in "$script" "$expect"; do
  if [ ! -f "$file" ] || [ ! -r "$file" ]; then echo "run.sh: cannot read $file" >&2; exit 2; fi
done

if [ -z "$build" ]; then
  build=$root/build/release
  build_app "$build"
fi
# A build folder given without the programs would play the whole demonstration failing.
for program in trevlin corvane-widget; do
  if [ ! -x "$build/apps/$program" ]; then
    echo "run.sh: no $program in $build/apps: build it (cmake --build $build --target trevlin corvane-widget)," \
      "or leave out --build-dir to have run.sh build one" >&2
    exit 2
  fi
done
app=$build/apps/trevlin

work=$(mktemp -d)
reports_pid=""
air_pid=""
pen_pid=""
kestrel_pid=""
cleanup() {
  stop_sim
  for pid in "$kestrel_pid" "$pen_pid" "$air_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  done
  if [ -n "$reports_pid" ]; then kill "$reports_pid" 2>/dev/null || true; wait "$reports_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

start_sim "$work" --no-dnssd --script "$expect"
port=$sim_port

# await_ready OUT PID: until the program PID printed its READY line to OUT, or ended.
await_ready() {
  for _ in $(seq 300); do
    grep -q '^READY ' "$1" && break
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
}

# The report server answers every analytics upload with an empty 200.
mkdir -p "$work/reports"
: >"$work/reports.out"
"$root/tools/report-server/report-server" --dir "$work/reports" --control "$work/reports.ctl" \
  >"$work/reports.out" 2>"$work/reports.err" </dev/null &
reports_pid=$!
await_ready "$work/reports.out" "$reports_pid"
read -r reports_port reports_ca < <(sed -n 's/^READY https=\([0-9]*\) http=[0-9]* ca=\(.*\)/\1 \2/p' "$work/reports.out")
if [ -z "${reports_port:-}" ]; then
  echo "run.sh: the report server did not start:" >&2
  cat "$work/reports.err" >&2
  exit 1
fi
python3 - "$work/reports.ctl" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(b'{"op": "route", "path": "/report", "answer": {}}\n')
if not s.makefile().readline().startswith('ok'):
    sys.exit('run.sh: the report server refused its route')
PY
analytics=(--analytics-server "https://127.0.0.1:$reports_port/report" --ca-file "$reports_ca")

# The crash reporter's settings name where its session files go; uploads get a 201.
python3 - "$work/reports.ctl" "https://127.0.0.1:$reports_port/faultline" <<'PY'
import json, socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
settings = {"settings_version": 2, "app": {"status": "activated", "reports_url": sys.argv[2] + "/reports"},
            "features": {"collect_analytics": True},
            "analytics": {"url": sys.argv[2] + "/events", "flush_interval_secs": 1}}
for route in ({"op": "route", "path": "/spi/v2/platforms/ios/apps/com.halvenworks.trevlin/settings",
               "answer": {"json": settings}},
              {"op": "route", "path": "/faultline/reports", "answer": {"status": 201}},
              {"op": "route", "path": "/faultline/events", "answer": {"status": 201}}):
    s.sendall((json.dumps(route) + "\n").encode())
    if not s.makefile().readline().startswith('ok'):
        sys.exit('run.sh: the report server refused the crash reporter\'s routes')
PY
analytics+=(--reporting-server "https://127.0.0.1:$reports_port/")
# The analytics' requests alone, for their reader: the crash reporter's share the server.
tally_requests() {
  grep -v '"/faultline/' "$work/reports/requests.log" >"$work/tally-requests.log" || true
  echo "$work/tally-requests.log"
}

echo "== trevlin (server 127.0.0.1:$port, script $(basename "$script"))"
app_status=0
failed_program=""
# failed NAME STATUS: the run's first failure, kept with the program that had it.
failed() {
  if [ "$app_status" -eq 0 ]; then app_status=$2; failed_program=$1; fi
}
"$app" --home "$work/home" --server "127.0.0.1:$port" "${analytics[@]}" --script "$script" 2>"$work/app.err" \
  || failed trevlin $?
if [ "$script" = "$root/scripts/demo/trackpad.script" ]; then
  echo "== corvane-widget (the same home: it connects to the app's last server by itself)"
  "$build/apps/corvane-widget" --assume-wifi --home "$work/home" --script "$root/scripts/demo/widget.script" \
    2>>"$work/app.err" || failed corvane-widget $?
fi

if [ "$script" = "$root/scripts/demo/trackpad.script" ]; then
  # The tablet's pen: a Quill pen simulator on an air of this run's own.
  "$root/tools/air/air" --quiet "$work/air.sock" >"$work/air.out" 2>"$work/air.err" </dev/null &
  air_pid=$!
  await_ready "$work/air.out" "$air_pid"
  # start_pen KIND NAME FILE: a pen simulator on the air, controlled at $work/FILE.ctl; sets pen.
  start_pen() {
    "$root/tools/pen-sim/pen-sim" --air "$work/air.sock" --kind "$1" --name "$2" --advertising-interval 0.05 \
      --control "$work/$3.ctl" --log "$work/$3.log" >"$work/$3.out" 2>"$work/$3.err" </dev/null &
    pen=$!
    await_ready "$work/$3.out" "$pen"
  }
  start_pen quill "JP Quill" pen
  pen_pid=$pen
  echo "== trevlin: the drawing tablet, with a finger and a Quill pen (air $work/air.sock)"
  "$app" --home "$work/home" --server "127.0.0.1:$port" --air "$work/air.sock" --pen-control "$work/pen.ctl" \
    --script "$root/scripts/demo/tablet.script" 2>>"$work/app.err" || failed trevlin $?
  start_pen kestrel "Kestrel Connect" kestrel
  kestrel_pid=$pen
  echo "== trevlin: the drawing tablet with a Kestrel pen (pen type 3)"
  "$app" --home "$work/home" --server "127.0.0.1:$port" --air "$work/air.sock" --pen-control "$work/kestrel.ctl" \
    --script "$root/scripts/demo/tablet-kestrel.script" 2>>"$work/app.err" || failed trevlin $?
fi

echo "== trevlin again, briefly: its analytics send the session the first launch kept"
"$app" --home "$work/home" --server "127.0.0.1:$port" --script "$root/scripts/demo/analytics.script" \
  2>>"$work/app.err" >/dev/null || failed trevlin $?

# Every connection the simulator took has reached its end there: what the programs sent is
# all in its log.
all_read() {
  local opened closed
  opened=$(grep -c '^# tcp connection from ' "$work/sim.log" || true)
  closed=$(grep -cE '^# tcp connection (closed |reset$|error: |send error: )' "$work/sim.log" || true)
  [ "$opened" -eq "$closed" ]
}
# The simulator's script waits for each expected record in turn: it has either said
# "script done" or, at its first missing record, failed and ended. After a program failed,
# the run fails whatever the simulator says: it is waited for only until it has read all
# that came, not until its wait for a record nobody will send runs out.
checked=""
for _ in $(seq 300); do
  if grep -q '^# script done' "$work/sim.log"; then checked=yes; break; fi
  kill -0 "$sim_pid" 2>/dev/null || break
  if [ "$app_status" -ne 0 ] && all_read; then break; fi
  sleep 0.1
done
stop_sim

echo
echo "== records the simulator received (a run of equal records shown once, with its count)"
awk -f "$root/scripts/demo/records.awk" "$work/sim.log"
echo
echo "== analytics sessions the report server received"
sessions_ok=yes
python3 "$root/scripts/demo/tally-sessions.py" "$root/tests/analytics/tally_report_reader.py" \
  "$(tally_requests)" || sessions_ok=""
echo
echo "== trevlin crashes on purpose (crash SIGSEGV), then starts again: its next report carries the crash log"
crash_status=0
# A sanitized build's own handlers stay out of the way of the crash reporter's.
ASAN_OPTIONS=detect_leaks=0:handle_segv=0:use_sigaltstack=0 \
  "$app" --home "$work/home" --script "$root/scripts/demo/crash.script" 2>>"$work/app.err" || crash_status=$?
echo "trevlin ended with status $crash_status (128 + SIGSEGV is 139)"
record_ok=""
python3 "$root/scripts/demo/faultline-files.py" record "$work/home" "$root/scripts/demo/faultline.expected" \
  && record_ok=yes
"$app" --home "$work/home" --script "$root/scripts/demo/analytics.script" 2>>"$work/app.err" >/dev/null \
  || failed trevlin $?
python3 "$root/scripts/demo/faultline-files.py" session "$work/home" "$root" "$root/scripts/demo/faultline.expected" \
  "$work/reports/requests.log" || record_ok=""
crash_ok=""
if python3 "$root/scripts/demo/crash-log.py" "$root/tests/analytics/tally_report_reader.py" \
     "$(tally_requests)" "$work/crash.klcrash" \
   && "$app" --crash-log "$work/crash.klcrash" >"$work/crash.txt" 2>&1; then
  echo "== the crash log as the report server received it, decoded (trevlin --crash-log), first lines"
  head -n 30 "$work/crash.txt"
  [ "$crash_status" -eq 139 ] && crash_ok=yes
fi
echo
echo "== trevlin once more: the crash reporter sends the session file of the crash"
"$app" --home "$work/home" --script "$root/scripts/demo/faultline.script" 2>>"$work/app.err" >/dev/null \
  || failed trevlin $?
echo "== what the crash reporter sent the report server"
faultline_ok=yes
python3 "$root/scripts/demo/faultline-reports.py" "$work/reports/requests.log" "$root" || faultline_ok=""
echo
if [ "$app_status" -ne 0 ]; then
  echo "run.sh: $failed_program ended with status $app_status; the programs' log:" >&2
  # A sanitizer's report whole (its stacks are the point), else the log's end.
  if grep -q 'ERROR: [A-Za-z]*Sanitizer' "$work/app.err"; then
    sed -n '/ERROR: [A-Za-z]*Sanitizer/,/ABORTING/p' "$work/app.err" >&2
  else
    tail -n 20 "$work/app.err" >&2
  fi
  exit 1
fi
if [ -z "$checked" ]; then
  echo "run.sh: the simulator did not receive what the demonstration should produce:" >&2
  grep '^#' "$work/sim.log" | tail -n 3 >&2
  exit 1
fi
if [ -z "$sessions_ok" ]; then
  echo "run.sh: the report server received no analytics session" >&2
  exit 1
fi
if [ -z "$crash_ok" ]; then
  echo "run.sh: the crash log did not reach the report server with the next report" >&2
  exit 1
fi
if [ -z "$faultline_ok" ]; then
  echo "run.sh: the crash reporter's settings request, session file or event logs did not reach the report server" >&2
  exit 1
fi
if [ -z "$record_ok" ]; then
  echo "run.sh: Faultline's crash record or the session file made of it is not what was expected" >&2
  exit 1
fi
echo "run.sh: the simulator received every expected record, the report server the session and the crash log;"
echo "run.sh: Faultline wrote its crash record, the next launch made a session file of it and a later one sent it"
