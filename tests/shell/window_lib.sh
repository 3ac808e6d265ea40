# What the real-window test scripts share: a work folder removed on exit
# together with the program under test, and waiting on the window and on the
# X server's answers. Sourced; the script sets $pid once it has started the
# program.
#
# Every read of the X server goes through these helpers. A search walks the
# whole window tree and breaks off when it meets a window that is destroyed
# meanwhile (the web process makes short-lived ones), and a read of a window
# fails the same way while its tree changes: one answer is never taken as
# the truth. The window is searched until two searches agree, its id is kept
# from then on, and a read that fails is asked again while the window lives.

TITLE='Quorvane — Diagnose Before You Act'
pid=""
wid=""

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
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null
    # A program whose web process was stopped must still be able to end.
    pkill -CONT -P "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  [ -z "$keep_work" ] && rm -rf "$work"
}

# Polls `$@` every 0.2 s, up to $1 seconds (by the clock: a loaded machine
# makes each try slower, not the limit longer).
wait_for() {
  local limit=$1; shift
  local end=$(($(date +%s%N) / 1000000 + limit * 1000))
  while :; do
    "$@" && return 0
    [ $(($(date +%s%N) / 1000000)) -lt "$end" ] || return 1
    sleep 0.2
  done
}

# What the X server answered last, for a failure message.
seen() { cat "$work/.x-seen" 2>/dev/null; }
saw() { printf '%s' "$*" > "$work/.x-seen"; }

# The visible windows titled $TITLE, as one line of ids.
title_windows() {
  local ids
  ids=$(xdotool search --onlyvisible --name "^${TITLE}\$" 2>/dev/null | sort -u | tr '\n' ' ')
  printf '%s' "${ids% }"
}

# One window carries the title, and the search before said the same.
_one_stable_window() {
  local now
  now=$(title_windows)
  saw "windows titled '$TITLE': ${now:-none}"
  if [ -n "$now" ] && [[ $now != *" "* ]] && [ "$now" = "${_previous_windows:-}" ]; then
    wid=$now
    return 0
  fi
  _previous_windows=$now
  return 1
}

# Sets $wid to the program's window, waiting up to $1 seconds (default 60)
# for exactly one visible window with the title, the same in two searches.
find_window() {
  _previous_windows=""
  wid=""
  wait_for "${1:-60}" _one_stable_window
}

# Whether the kept window is still there (mapped or not).
window_exists() { [ -n "$wid" ] && xwininfo -id "$wid" > /dev/null 2>&1; }

# Runs the X query "$@" until it answers, up to $1 seconds, and prints the
# answer. A query of a window that is gone is not asked again.
x_read() {
  local limit=$1; shift
  local end=$(($(date +%s%N) / 1000000 + limit * 1000)) out
  while :; do
    if out=$("$@" 2> "$work/.x-err"); then
      printf '%s\n' "$out"
      return 0
    fi
    saw "'$*' failed: $(head -c 300 "$work/.x-err")"
    window_exists || { saw "$(seen) (the window is gone)"; return 1; }
    [ $(($(date +%s%N) / 1000000)) -lt "$end" ] || return 1
    sleep 0.2
  done
}

# The kept window's title and size ("1200x900"), asked until they answer.
window_title() { x_read 10 xdotool getwindowname "$wid"; }
window_size() { x_read 10 xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: \([0-9]*x[0-9]*\).*/\1/p'; }

# Whether the window shows (mapped and viewable); none once it is gone.
window_viewable() { [ -n "$wid" ] && xwininfo -id "$wid" 2>/dev/null | grep -q 'Map State: IsViewable'; }
window_gone() { ! window_viewable; }

has_window() { [ -n "$(title_windows)" ]; }
no_window() { [ -z "$(title_windows)" ]; }
running() { kill -0 "$pid" 2>/dev/null; }
ended() { ! running; }
