#!/usr/bin/env bash
# A stress run of the real window, run by CTest inside
# `dbus-run-session` and tests/shell/with_x.sh (shell.gui_stress), or by
# `make stress`.
#
# One realistic home (stress/make-home.py: caches, developer folders, old and
# recent projects, big downloads, duplicates; stress/tools: stand-in Windows
# programs) is used the way a person uses it for a while: a health log of two
# thousand samples over a week, a vault with moves and restores, an archive,
# then one run of the program per seed. In each run the driver script
# (stress/driver.js) clicks through the page for a while: scans, drill-downs,
# moves, restores, purges, an archive, screen switches, Live Pulse. Every
# other scan waits on a slow `docker info` (as Docker Desktop's does while its
# engine is busy), long enough that the page sits quiet through the web view's
# idle release of its script context. One run has its web process frozen for
# a while, another has it killed.
#
# Checked for each run: the program lives to the end and closes with status
# 0, the driver finished without a failed step (every step waits at most a
# minute for the page, a scan two), each scan's result was shown, and every
# screen answered at the end. The home carries over from run to run.
#
#   QUORVANE_STRESS_SEEDS     the seeds, one run each (default "1 2 3")
#   QUORVANE_STRESS_SECONDS   how long the driver plays in each run (default 30)
#   QUORVANE_STRESS_FREEZE    how long the web process is frozen, in seconds
#                             (default 12; the shell gives a page thirty
#                             seconds to answer, so past 35 the page must have
#                             been loaded again)
#   QUORVANE_STRESS_GDB       run the program under gdb, for a backtrace of a
#                             crash: 1, 0, or auto (default: when gdb exists)
#   QUORVANE_STRESS_KEEP      a folder to keep the home and the logs in
#
# QUORVANE_STRESS_HOST, QUORVANE_INVOKE and QUORVANE_CLOSE_WINDOW name the
# programs; QUORVANE_SOURCE_DIR is the source tree.
set -uo pipefail

here="$QUORVANE_SOURCE_DIR/tests/shell"
python=$(command -v python3) || { echo "FAIL: python3 is needed" >&2; exit 1; }
seeds=${QUORVANE_STRESS_SEEDS:-1 2 3}
seconds=${QUORVANE_STRESS_SECONDS:-30}
freeze=${QUORVANE_STRESS_FREEZE:-12}
use_gdb=${QUORVANE_STRESS_GDB:-auto}
if [ "$use_gdb" = auto ]; then
  if command -v gdb > /dev/null; then use_gdb=1; else use_gdb=0; fi
fi

source "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
start_work "${QUORVANE_STRESS_KEEP:-}"

log=""
fail() {
  echo "FAIL: $*" >&2
  if [ -n "$log" ]; then
    echo "--- the driver's last steps" >&2
    grep -a 'STRESS ' "$log.err" | sed 's/.*STRESS //' | tail -n 15 >&2
    echo "--- the program's messages" >&2
    grep -av -e 'STRESS ' -e '^dbus-daemon' "$log.err" | tail -n 30 >&2
    if [ -s "$log.out" ]; then
      echo "--- standard output (under gdb: a crash's backtrace)" >&2
      grep -av -e '^\[New Thread' -e '^\[Thread .* exited' -e '^\[Detaching after' "$log.out" | tail -n 60 >&2
    fi
  fi
  exit 1
}

lines() { grep -ac "\"kind\":\"$1\"" "$log.err" 2>/dev/null; }
have() { [ "$(lines "$1")" -ge "$2" ]; }

# ---------- The home, used for a while ----------

export HOME="$work/home"
unset XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME XDG_STATE_HOME
if [ ! -d "$HOME" ]; then
  started=$SECONDS
  "$python" "$here/stress/make-home.py" "$work" > "$work/make-home.log" 2>&1 || { cat "$work/make-home.log" >&2; fail "the home could not be made"; }
  echo "note: home made in $((SECONDS - started)) s"
fi
mkdir -p "$work/bin" "$work/archive"
export PATH="$here/stress/tools:/usr/bin:/bin"

if [ ! -f "$work/used" ]; then
  "$python" "$here/stress/use-home.py" "$QUORVANE_INVOKE" "$HOME" "$work/archive" > "$work/use-home.log" 2>&1 ||
    { cat "$work/use-home.log" >&2; fail "the home could not be used"; }
  echo "note: $(tail -n 1 "$work/use-home.log")"
  touch "$work/used"
fi

# ---------- One run of the program per seed ----------

# In the window, every other `docker info` is slow, the first one included.
cat > "$work/bin/docker" <<EOF
#!/bin/sh
if [ "\$1" = info ]; then
  n=\$(cat "$work/docker-calls" 2>/dev/null || echo 0)
  echo \$((n + 1)) > "$work/docker-calls"
  [ \$((n % 2)) -eq 0 ] && sleep 11
fi
exec "$here/stress/tools/docker" "\$@"
EOF
chmod +x "$work/bin/docker"
rm -f "$work/docker-calls"
export PATH="$work/bin:$PATH"

program_pid() {
  # Under gdb the program is gdb's child.
  if [ "$use_gdb" = 1 ]; then pgrep -P "$pid" | head -n 1; else echo "$pid"; fi
}
web_process() {
  local app
  app=$(program_pid)
  [ -n "$app" ] && pgrep -P "$app" -f WebKitWebProcess | head -n 1
}

run=0
for seed in $seeds; do
  run=$((run + 1))
  log="$work/run-$seed"
  deadline_ms=$(( ($(date +%s) + 10 + seconds) * 1000 ))
  export QUORVANE_STRESS_DRIVER="$here/stress/driver.js"
  export QUORVANE_STRESS_CONFIG="{\"seed\":$seed,\"deadline\":$deadline_ms,\"archiveDest\":\"$work/archive\"}"
  started=$SECONDS
  if [ "$use_gdb" = 1 ]; then
    # JavaScriptCore stops and resumes its threads with SIGUSR1 and SIGUSR2.
    gdb -q -batch -return-child-result -ex 'set print thread-events off' -ex 'set print inferior-events off' \
      -ex 'handle SIGUSR1 nostop noprint pass' -ex 'handle SIGUSR2 nostop noprint pass' \
      -ex 'handle SIGPIPE nostop noprint pass' -ex run -ex 'thread apply 1 bt 40' \
      --args "$QUORVANE_STRESS_HOST" > "$log.out" 2> "$log.err" < /dev/null &
  else
    "$QUORVANE_STRESS_HOST" > "$log.out" 2> "$log.err" < /dev/null &
  fi
  pid=$!
  find_window 90 || fail "seed $seed: no window ($(seen))"
  wait_for 60 have start 1 || fail "seed $seed: the driver did not start in the page"

  # What a page that stops answering does: the program must ride it out.
  case $((run % 3)) in
    2)
      wait_for 150 have scan 1 || fail "seed $seed: no first scan"
      web=$(web_process)
      [ -n "$web" ] || fail "seed $seed: no web process found"
      kill -STOP "$web"
      # No input meanwhile: the shell must notice by itself.
      sleep "$freeze"
      running || fail "seed $seed: the program died while its page was frozen"
      wait_for 10 grep -aq 'the page stopped answering' "$log.err"
      noticed=$?
      kill -CONT "$web" 2>/dev/null
      [ "$noticed" -eq 0 ] || fail "seed $seed: a frozen page went unnoticed"
      if [ "$freeze" -gt 35 ]; then
        wait_for 20 grep -aq 'ending its web process' "$log.err" || fail "seed $seed: a page frozen for $freeze s was left frozen"
        wait_for 60 have start 2 || fail "seed $seed: the page did not come back after its web process was ended"
      elif [ "$freeze" -gt 25 ]; then
        # Close to the deadline: either comes first.
        back() { grep -aq -e 'the page answers again' -e 'ending its web process' "$log.err"; }
        wait_for 30 back || fail "seed $seed: the page did not come back from its freeze"
      else
        wait_for 30 grep -aq 'the page answers again' "$log.err" || fail "seed $seed: the page did not come back from its freeze"
      fi
      ;;
    0)
      wait_for 150 have scan 1 || fail "seed $seed: no first scan"
      web=$(web_process)
      [ -n "$web" ] || fail "seed $seed: no web process found"
      kill -KILL "$web"
      wait_for 60 have start 2 || fail "seed $seed: the page did not come back after its web process was killed"
      wait_for 10 grep -aq 'loading the page again' "$log.err" || fail "seed $seed: no word of the page being loaded again"
      ;;
  esac

  # The driver reports at least every step; a page that stops answering stops
  # it (each step waits at most two minutes), so its last word is the test.
  last_lines=0
  quiet_since=$SECONDS
  while :; do
    running || fail "seed $seed: the program ended by itself"
    if [ "$(lines fail)" -gt 0 ]; then fail "seed $seed: a step failed"; fi
    [ "$(lines done)" -ge 1 ] && break
    n=$(grep -ac 'STRESS ' "$log.err")
    if [ "$n" != "$last_lines" ]; then last_lines=$n; quiet_since=$SECONDS; fi
    [ $((SECONDS - quiet_since)) -lt 200 ] || fail "seed $seed: the driver went quiet (the page stopped answering)"
    sleep 1
  done
  scans=$(lines scan)
  [ "$scans" -ge 2 ] || fail "seed $seed: only $scans scans were shown"
  running || fail "seed $seed: the program ended by itself"
  "$QUORVANE_CLOSE_WINDOW" "$wid" || fail "seed $seed: could not ask the window to close"
  wait_for 60 ended || fail "seed $seed: the program did not end after its window was closed"
  wait "$pid"
  status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "seed $seed: the program ended with status $status"
  summary=$(grep -a '"kind":"done"' "$log.err" | sed 's/.*STRESS //')
  echo "ok: seed $seed, $((SECONDS - started)) s, $scans scans: $summary"
done
log=""
echo "ok: stress"
