#!/usr/bin/env bash
# GUI smoke tests of the desktop shell, run by CTest inside
# `dbus-run-session` and tests/shell/with_x.sh (except no-display).
#
#   smoke.sh no-display   the program without a display: status 101, one line
#   smoke.sh program      the real program: its window, the page rendered, a
#                         command answered, closing the window exits 0
#   smoke.sh bridge       the real shell with the check page: the bridge's
#                         checks from inside the web view, storage kept
#                         between runs, closing waits for a running command
#
# QUORVANE, QUORVANE_SHELL_CHECK, QUORVANE_CLOSE_WINDOW and QUORVANE_INVOKE name
# the programs; QUORVANE_SOURCE_DIR is the source tree.
set -uo pipefail

mode=${1:?mode}
source "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
start_work

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$work"/*.err; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}

# A home of its own: nothing here touches the real one.
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME XDG_STATE_HOME



# The screenshot has more than a handful of colours: the page is drawn.
rendered() {
  import -window "$1" -depth 8 "$work/shot.png" 2>/dev/null || return 1
  local colours
  colours=$(convert "$work/shot.png" -format '%k' info: 2>/dev/null) || return 1
  [ "${colours:-0}" -gt 16 ]
}

check_window() {
  find_window 60 || fail "no one visible window titled '$TITLE' (last seen: $(seen))"
  local title size
  title=$(window_title) || fail "the window's title could not be read ($(seen))"
  [ "$title" = "$TITLE" ] || fail "the title is '$title'"
  # Under a bare X server nothing maximizes the window: it keeps its size.
  size=$(window_size)
  [ "$size" = 1200x900 ] || fail "the window is not 1200x900 (${size:-unreadable}; $(seen))"
  wait_for 60 rendered "$wid" || fail "the page was not drawn (blank screenshot)"
}

close_and_expect_zero() {
  "$QUORVANE_CLOSE_WINDOW" "$wid" || fail "could not ask the window to close"
  wait_for 60 ended || fail "the program did not end after its window was closed"
  wait "$pid"
  local status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "closing the window ended the program with status $status"
}

case "$mode" in
  no-display)
    "$QUORVANE" > "$work/np.out" 2> "$work/np.err"
    status=$?
    [ "$status" -eq 101 ] || fail "without a display the status was $status, not 101"
    lines=$(wc -l < "$work/np.err")
    [ "$lines" -eq 1 ] || fail "without a display standard error held $lines lines, not 1"
    grep -q 'display' "$work/np.err" || fail "the line does not say what failed"
    [ ! -s "$work/np.out" ] || fail "something was written to standard output"
    ;;

  program)
    # Arguments are not read: starting with some changes nothing.
    "$QUORVANE" --help --version > "$work/app.out" 2> "$work/app.err" &
    pid=$!
    check_window
    # Two tray icons: the configured one ("main") and the menu one. With no
    # tray host on a bare X server, ayatana falls back to status icons whose
    # window class is the icon's id.
    for id in quorvane-main quorvane-tray-1; do
      one_icon() {
        local n
        n=$(xdotool search --class "^${id}\$" 2>/dev/null | wc -l)
        saw "$n windows of class $id"
        [ "$n" -eq 1 ]
      }
      wait_for 10 one_icon || fail "no tray icon $id ($(seen))"
    done
    # The page prepares the vault with its first command as it starts: the
    # vault database appears. (Until the page and that command are both in
    # the tree there is nothing of the page's own to look at.)
    probe=$(HOME="$work/probe" "$QUORVANE_INVOKE" init_vault 2>/dev/null)
    if [ -f "$QUORVANE_SOURCE_DIR/ui/package.json" ] && ! grep -q 'not found' <<< "$probe"; then
      wait_for 60 test -f "$HOME/.quorvane/vault.db" || fail "the page's first command was not answered"
    else
      echo "note: no page or no init_vault command yet; the command round trip is checked by the bridge test"
    fi
    running || fail "the program ended by itself"
    close_and_expect_zero
    [ -d "$HOME/.local/share/com.quorvane.app/webview" ] || fail "the web view keeps no data"
    ;;

  bridge)
    export QUORVANE_CHECK_DIR="$work"
    # The system's link handler, faked: it writes down its arguments.
    mkdir -p "$work/bin"
    printf '#!/bin/sh\nprintf "%%s|%%s\\n" "$#" "$*" >> "%s/opened"\n' "$work" > "$work/bin/xdg-open"
    chmod +x "$work/bin/xdg-open"
    export PATH="$work/bin:$PATH"
    touch "$work/hold-marker"
    for run in 1 2; do
      rm -f "$work/hold-started" "$work/hold-done" "$work/release"
      "$QUORVANE_SHELL_CHECK" > "$work/check$run.out" 2> "$work/check$run.err" &
      pid=$!
      check_window
      wait_for 60 test -f "$work/hold-started" || fail "the check page did not get to its last call"
      report=$(grep '^report {"handler_present"' "$work/check$run.out") || fail "no report from the check page"
      if grep -q ':false' <<< "$report"; then fail "checks failed: $report"; fi
      grep -q "\"runs\":$run[,}]" <<< "$report" || fail "run $run: local storage was not kept ($report)"
      grep -q '^report {"still_here":true}' "$work/check$run.out" || fail "navigation to another origin was not refused"
      opened_all() { [ "$(wc -l < "$work/opened" 2>/dev/null || echo 0)" -ge $((run * 3)) ]; }
      wait_for 30 opened_all || fail "the link handler was not run for each address ($(cat "$work/opened" 2>/dev/null))"
      for want in '1|mailto:someone@example.com?subject=a b' '1|https://example.com/clicked?a=1&b=$(touch%20pwned);c' "1|$work"; do
        grep -qxF "$want" "$work/opened" || fail "the link handler did not get '$want' ($(cat "$work/opened"))"
      done
      if grep -q -e 'file:' -e 'scripted' "$work/opened"; then fail "a refused address reached the handler"; fi
      [ ! -e pwned ] && [ ! -e "$work/pwned" ] || fail "an address ran as a command"
      # Closing the window (first run) or being told to end (second run)
      # while a command runs: the window goes, the program waits for the
      # command, then ends with status 0.
      if [ "$run" -eq 1 ]; then
        "$QUORVANE_CLOSE_WINDOW" "$wid" || fail "could not ask the window to close"
      else
        kill -TERM "$pid"
      fi
      wait_for 30 window_gone || fail "the window stayed on screen after closing"
      sleep 1
      running || fail "the program ended in the middle of a command"
      [ ! -f "$work/hold-done" ] || fail "the held command finished before it was released"
      touch "$work/release"
      wait_for 60 ended || fail "the program did not end after the command finished"
      wait "$pid"
      status=$?
      pid=""
      [ "$status" -eq 0 ] || fail "the program ended with status $status"
      [ -f "$work/hold-done" ] || fail "the running command was cut off"
    done
    ;;

  *)
    fail "unknown mode $mode"
    ;;
esac
echo "ok: $mode"
