# What scripts/run.sh and scripts/try.sh share; sourced, not run. Expects $root (the source
# tree) and `set -euo pipefail`.

# Installs what is missing and builds trevlin and corvane-widget (Release) in DIR: one line per
# stage, the build's own progress ([done/total] from ninja) while it builds, everything else
# in DIR/build.log, whose end is shown when a stage fails.
build_app() {
  local build=$1
  local log=$build/build.log
  mkdir -p "$build"
  : >"$log"
  echo "build: the full output goes to $log"

  _build_stage "1/3 installing what is missing (scripts/setup.sh)" "$log" \
    bash "$root/scripts/setup.sh"
  _build_stage "2/3 configuring $build" "$log" \
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DTREVLIN_BUILD_TESTS=OFF -DTREVLIN_BUILD_BENCH=OFF
  # A first build compiles a few hundred files: minutes, not seconds.
  local started=$SECONDS status=0
  echo "build: 3/3 compiling trevlin and corvane-widget"
  cmake --build "$build" --target trevlin corvane-widget 2>&1 | _build_progress "$log" || status=$?
  if ((status != 0)); then
    _build_failed "compiling" "$log"
  fi
  echo "build: done in $((SECONDS - started)) s"
}

_build_stage() {
  local what=$1 log=$2
  shift 2
  echo "build: $what"
  "$@" >>"$log" 2>&1 </dev/null || _build_failed "${what#* }" "$log"
}

_build_failed() {
  echo "build: $1 failed; the end of $2:" >&2
  tail -n 40 "$2" >&2
  exit 1
}

# Copies ninja's output to the log and shows its "[done/total]": in place on a terminal, else
# a line per tenth.
_build_progress() {
  local log=$1 line percent tenth=-1 total=""
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
    # ninja's first step (re-checking the sources) counts apart from the build.
    [ "${BASH_REMATCH[2]}" = "$total" ] || { total=${BASH_REMATCH[2]}; tenth=-1; }
    percent=$((BASH_REMATCH[1] * 100 / BASH_REMATCH[2]))
    if [ -t 1 ]; then
      printf '\rbuild:     [%s/%s] %d%%' "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "$percent"
    elif ((percent / 10 > tenth)); then
      tenth=$((percent / 10))
      printf 'build:     [%s/%s] %d%%\n' "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "$percent"
    fi
  done
  if [ -t 1 ]; then echo; fi
}

# Starts the desktop-server simulator in the background with the given options (besides
# --port 0, which lets it pick free ports, and --log DIR/sim.log); sets sim_pid and sim_port once
# it listens. On failure it shows the simulator's error output and exits.
start_sim() {
  local dir=$1
  shift
  # The files exist before the simulator starts, so that reading them never races its start.
  : >"$dir/sim.out"
  : >"$dir/sim.err"
  : >"$dir/sim.log"
  "$root/tools/desktop-sim/desktop-sim" --port 0 --log "$dir/sim.log" "$@" \
    >"$dir/sim.out" 2>"$dir/sim.err" </dev/null &
  sim_pid=$!
  sim_port=""
  local _
  for _ in $(seq 100); do
    sim_port=$(sed -n 's/^READY tcp=\([0-9]*\).*/\1/p' "$dir/sim.out")
    [ -n "$sim_port" ] && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$(basename "$0"): the simulator did not start:" >&2
  cat "$dir/sim.err" >&2
  exit 1
}

# Ends the simulator started by start_sim, if it still runs.
stop_sim() {
  if [ -n "${sim_pid:-}" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}
