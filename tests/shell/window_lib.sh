# What the real-window test scripts share: a work folder removed on exit
# together with the program under test, and waiting on the window. Sourced;
# the script sets $pid once it has started the program.

TITLE='Quorvane — Diagnose Before You Act'
pid=""

# Makes $work: a fresh temporary folder, or $1 kept after the run when given.
start_work() {
  keep_work=${1:-}
  if [ -n "$keep_work" ]; then
    work=$keep_work
    mkdir -p "$work"
  else
    work=$(mktemp -d)
  fi
  trap cleanup EXIT
}
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
  [ -z "$keep_work" ] && rm -rf "$work"
}

# Polls `$@` every 0.2 s, up to $1 seconds.
wait_for() {
  local limit=$1; shift
  local tries=$((limit * 5))
  for ((i = 0; i < tries; i++)); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

main_window() { xdotool search --onlyvisible --name "^${TITLE}\$" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(main_window)" ]; }
no_window() { [ -z "$(main_window)" ]; }
running() { kill -0 "$pid" 2>/dev/null; }
ended() { ! running; }
