#!/usr/bin/env bash
# A page that stops answering, and one that keeps crashing, in the real
# window; run by CTest inside `dbus-run-session` and tests/shell/with_x.sh.
#
# The page is scanned once, then its web process is stopped for a while: from
# the moment the shell notices, the window says so above the page, and that
# goes once the page answers again. Then it is stopped and nothing is typed or
# clicked: within 40 s the shell loads the page anew by itself (the notice
# goes), and the page shows the last scan result again and says why. The web process is
# then killed until the shell stops loading the page: the window says so and
# offers Restart (the page comes back) and Quit (the program ends, status 0).
#
# QUORVANE_STRESS_HOST names the program (the shipped one, with a script
# put into its page); QUORVANE_SOURCE_DIR is the source tree.
# QUORVANE_RECOVER_KEEP, when set, is a folder that keeps the home, the logs
# and screenshots of the window while the page does not answer, of the page
# after its reload and of the give-up screen (not-responding.png,
# reloaded.png, gave-up.png).
set -uo pipefail

here="$QUORVANE_SOURCE_DIR/tests/shell"
source "$here/window_lib.sh"
start_work "${QUORVANE_RECOVER_KEEP:-}"

fail() {
  echo "FAIL: $*" >&2
  if [ -f "$work/app.err" ]; then
    echo "--- what the page showed" >&2
    grep -ah 'PAGE ' "$work/app.out" "$work/app.err" | sed 's/.*PAGE //' | tail -n 8 >&2
    echo "--- the program's messages" >&2
    grep -av -e 'PAGE ' -e '^dbus-daemon' "$work/app.err" | tail -n 20 >&2
  fi
  exit 1
}

export HOME="$work/home"
unset XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME XDG_STATE_HOME
mkdir -p "$HOME/Downloads" "$HOME/AppData/Local/Temp" "$work/bin"
truncate -s 50M "$HOME/Downloads/installer.exe"
truncate -s 3M "$HOME/AppData/Local/Temp/blob"
printf '#!/bin/sh\nprintf "Node,FreeSpace,Size\\r\\r\\nPC1,107374182400,536870912000\\r\\r\\n"\n' > "$work/bin/wmic"
chmod +x "$work/bin/wmic"
export PATH="$work/bin:$PATH"

# The page's lines, the last one of a load, and a count of log lines.
page_lines() { grep -ah 'PAGE ' "$work/app.out" "$work/app.err" 2>/dev/null | sed 's/.*PAGE //'; }
page_shows() { page_lines | tail -n 1 | grep -q -- "$1"; }
count() { grep -ac -- "$1" "$work/app.err" 2>/dev/null; }
at_least() { [ "$(count "$1")" -ge "$2" ]; }
web_process() { pgrep -P "$pid" -f WebKitWebProcess | head -n 1; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

export QUORVANE_STRESS_DRIVER="$here/recover_page.js"
export QUORVANE_STRESS_CONFIG='{}'
"$QUORVANE_STRESS_HOST" > "$work/app.out" 2> "$work/app.err" < /dev/null &
pid=$!
find_window 90 || fail "no window ($(seen))"
wait_for 120 page_shows '"reloaded":null,"overview":true' || fail "the first scan's result was not shown"

# The shell's notice over the page: a band of its colour across the top
# (status 1 when there is none, 2 when the window could not be read).
notice_shown() {
  rm -f "$work/top.png"
  import -window "$wid" -depth 8 "$work/top.png" 2>/dev/null && [ -s "$work/top.png" ] || return 2
  local band
  band=$(convert "$work/top.png" -crop 1200x80+0+0 +repage txt:- 2>/dev/null | grep -ci '#7C2D12') || band=0
  saw "$band pixels of the notice's colour"
  [ "$band" -gt 20000 ]
}
notice_gone() { notice_shown; [ $? -eq 1 ]; }

# ---------- Stopped for a while ----------
notice_gone || fail "the window shows the notice before the page stopped ($(seen))"
web=$(web_process)
[ -n "$web" ] || fail "no web process found"
kill -STOP "$web"
wait_for 20 at_least 'the page stopped answering' 1 || { kill -CONT "$web"; fail "the shell did not notice a stopped page"; }
wait_for 4 notice_shown || { kill -CONT "$web"; fail "the window did not say that the page is not responding ($(seen))"; }
cp "$work/top.png" "$work/not-responding.png"
kill -CONT "$web"
wait_for 10 at_least 'the page answers again' 1 || fail "the page did not answer again"
wait_for 4 notice_gone || fail "the notice stayed once the page answered again ($(seen))"
at_least 'loading the page again' 1 && fail "the page was loaded anew though it answered again"
echo "ok: a stopped page is shown as not responding until it answers again"

# ---------- Stopped, with no input at all ----------
web=$(web_process)
[ -n "$web" ] || fail "no web process found"
kill -STOP "$web"
stopped=$(now_ms)
wait_for 20 at_least 'the page stopped answering' 2 || { kill -CONT "$web"; fail "the shell did not notice the page stopped again"; }
wait_for 4 notice_shown || { kill -CONT "$web"; fail "the window did not say that the page is not responding ($(seen))"; }
wait_for 60 at_least 'loading the page again' 1
reloaded=$?
took=$(( ($(now_ms) - stopped) / 1000 ))
kill -CONT "$web" 2>/dev/null
[ "$reloaded" -eq 0 ] || fail "a stopped page was not loaded anew within 60 s"
[ "$took" -le 40 ] || fail "a stopped page was loaded anew only after $took s"
at_least 'the page did not answer for' 1 || fail "no word of the page not answering"
echo "ok: a stopped page was loaded anew after $took s"
shows_result_again() {
  page_shows '"reloaded":"stopped","overview":true,"prompt":false,"notice":"The page stopped responding and was reloaded. Your last scan result is shown again'
}
wait_for 60 shows_result_again || fail "after the reload the page did not show the last result and say why"
notice_gone || fail "the notice stayed after the page was loaded anew ($(seen))"
# For a look by eye (kept with QUORVANE_RECOVER_KEEP).
import -window "$wid" -depth 8 "$work/reloaded.png" 2>/dev/null
running || fail "the program ended"

# ---------- Crashing until the shell stops loading it ----------
# One new load after the hang; two more after crashes; the third crash in
# five minutes is one too many.
crash_until_given_up() {
  local gave_up=$(( $(count 'not loading the page any more') + 1 )) web loads
  for ((k = 0; k < 6; k++)); do
    web=$(web_process)
    [ -n "$web" ] || fail "no web process to kill"
    loads=$(count 'loading the page again')
    shown=$(page_lines | grep -c '"reloaded":"crashed","overview":true')
    kill -KILL "$web"
    more_news() { [ "$(count 'loading the page again')" -gt "$loads" ] || at_least 'not loading the page any more' "$gave_up"; }
    wait_for 30 more_news || fail "no word from the shell after its web process was killed"
    at_least 'not loading the page any more' "$gave_up" && return 0
    # The new page is up and shows the result (a line of its own) before it
    # is killed again: a web process killed while it starts takes WebKit's
    # side of the program down with it, which no user does.
    back_again() { [ "$(page_lines | grep -c '"reloaded":"crashed","overview":true')" -gt "$shown" ]; }
    wait_for 60 back_again || fail "the page did not come back after a crash"
  done
  fail "the shell never stopped loading a page that keeps crashing"
}
crash_until_given_up
running || fail "the program ended when it stopped loading the page"

# The window shows the give-up screen, not a grey area: more than a couple of
# colours (text, buttons).
drawn() {
  import -window "$wid" -depth 8 "$work/gave-up.png" 2>/dev/null || return 1
  local colours
  colours=$(convert "$work/gave-up.png" -format '%k' info: 2>/dev/null) || return 1
  saw "$colours colours in the window"
  [ "${colours:-0}" -gt 8 ]
}
wait_for 20 drawn || fail "the window shows nothing once the page is given up ($(seen))"

# Restart, from the keyboard: the page comes back with the last result.
press() {
  xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid" 2>/dev/null
  xdotool key --clearmodifiers "$1"
}
restarted() { page_shows '"reloaded":"restarted","overview":true'; }
press_until() {
  local key=$1; shift
  for ((k = 0; k < 5; k++)); do
    press "$key"
    wait_for 10 "$@" && return 0
  done
  return 1
}
press_until alt+r at_least 'restarting the page' 1 || fail "Restart did not answer"
wait_for 60 restarted || fail "the page did not come back after Restart"
echo "ok: given up, then restarted"

# Quit, after it gives up again.
crash_until_given_up
press_until alt+q ended || fail "Quit did not end the program"
wait "$pid"
status=$?
pid=""
[ "$status" -eq 0 ] || fail "Quit ended the program with status $status"
echo "ok: recover"
