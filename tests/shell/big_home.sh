#!/usr/bin/env bash
# A big home in the real window; run by CTest inside `dbus-run-session` and
# tests/shell/with_x.sh.
#
# A home of 4,000 downloads (each its own item) is scanned once, then the
# page's web process is killed: once the shell loads the page anew it shows
# the last result again, all of it, though as sent that result is more than
# WebKit keeps in a session's storage. In the Explorer's list of 4,000 rows,
# one End goes to the last row, one Home to the first and one Page Down a
# page on, pressed on the keyboard after a click on a row, as a user does.
#
# QUORVANE_STRESS_HOST names the program (the shipped one, with a script
# put into its page); QUORVANE_SOURCE_DIR is the source tree.
# QUORVANE_BIG_HOME_KEEP, when set, is a folder that keeps the home and logs.
set -uo pipefail

here="$QUORVANE_SOURCE_DIR/tests/shell"
source "$here/window_lib.sh"
start_work "${QUORVANE_BIG_HOME_KEEP:-}"
items=4000

fail() {
  echo "FAIL: $*" >&2
  if [ -f "$work/app.err" ]; then
    echo "--- what the page showed" >&2
    page_lines | tail -n 6 >&2
    echo "--- the program's messages" >&2
    grep -av -e 'PAGE ' -e '^dbus-daemon' "$work/app.err" | tail -n 20 >&2
  fi
  exit 1
}

export HOME="$work/home"
unset XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME XDG_STATE_HOME
mkdir -p "$HOME/Downloads" "$work/bin"
# Sizes of their own, so the list's order is known: the largest first.
for ((i = 0; i < items; i++)); do
  truncate -s $((1048576 + i * 4096)) "$HOME/Downloads/download-$(printf %04d "$i").bin"
done
first_row=download-$(printf %04d $((items - 1))).bin
last_row=download-0000.bin
printf '#!/bin/sh\nprintf "Node,FreeSpace,Size\\r\\r\\nPC1,107374182400,536870912000\\r\\r\\n"\n' > "$work/bin/wmic"
chmod +x "$work/bin/wmic"
export PATH="$work/bin:$PATH"

page_lines() { grep -ah 'PAGE ' "$work/app.out" "$work/app.err" 2>/dev/null | sed 's/.*PAGE //'; }
page_now() { page_lines | tail -n 1; }
page_shows() { page_now | grep -q -- "$1"; }
# A field of the page's last line, by a small Python expression on it (s).
page_field() { page_now | python3 -c "import json, sys; s = json.load(sys.stdin); print($1)" 2>/dev/null; }
web_process() { pgrep -P "$pid" -f WebKitWebProcess | head -n 1; }

export QUORVANE_STRESS_DRIVER="$here/big_home_page.js"
export QUORVANE_STRESS_CONFIG='{}'
"$QUORVANE_STRESS_HOST" > "$work/app.out" 2> "$work/app.err" < /dev/null &
pid=$!
find_window 90 || fail "no window ($(seen))"
scanned() { page_shows '"reloaded":null,"overview":true' && [ "$(page_field 's["kept"]')" -gt 0 ]; }
wait_for 120 scanned || fail "the first scan's result was not shown and kept"
echo "ok: scanned; the result is kept in $(page_field 's["kept"]') characters"

# ---------- A crash: the result comes back ----------
web=$(web_process)
[ -n "$web" ] || fail "no web process found"
kill -KILL "$web"
# Any line since the crash: the page goes on to the Explorer a moment after
# it shows the result again, and a busy machine may look only after that.
shown_again() {
  page_lines | grep -q -- '"reloaded":"crashed","overview":true,"notice":"The page crashed and was reloaded. Your last scan result is shown again'
}
wait_for 60 shown_again || fail "after the crash the page did not show the last result again"
in_explorer() { [ "$(page_field 's["explorer"]["first"]')" = "$first_row" ]; }
wait_for 30 in_explorer || fail "the Explorer did not open on the result shown again"
echo "ok: the result of $items items came back after a crash"

# ---------- End, Home, Page Down ----------
click_row() {
  local aim
  aim=$(page_field '" ".join(map(str, s["explorer"]["aim"]))') || return 1
  [ -n "$aim" ] || return 1
  # The window lies at 0,0 (no window manager): page pixels are the screen's.
  # shellcheck disable=SC2086
  xdotool mousemove $aim click 1 2>/dev/null
}
selected() { [ "$(page_field 's["explorer"]["selected"]')" = "$first_row" ]; }
for ((k = 0; k < 5; k++)); do
  click_row
  wait_for 5 selected && break
done
selected || fail "a click did not select the first row"
press() {
  xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid" 2>/dev/null
  xdotool key --clearmodifiers "$1"
}
# The page's line is the same for a second.
settled() {
  local a
  a=$(page_now)
  sleep 1
  [ "$a" = "$(page_now)" ]
}
at_end() { page_field 's["explorer"]["drawnToEnd"] and s["explorer"]["top"] >= s["explorer"]["max"] - 1 and s["explorer"]["last"] == "'"$last_row"'"' | grep -q True; }
at_start() { page_field 's["explorer"]["drawnFromStart"] and s["explorer"]["top"] == 0 and s["explorer"]["first"] == "'"$first_row"'"' | grep -q True; }
# Page Down moves most of the view and leaves some of it in sight.
a_page_on() { page_field '0.75 * s["explorer"]["view"] <= s["explorer"]["top"] < s["explorer"]["view"]' | grep -q True; }

# Each key is pressed once; what it did may take a while to show on a loaded
# machine, and must then stay.
after_one_press() {
  local key=$1 check=$2 what=$3
  press "$key"
  wait_for 15 "$check" && wait_for 10 settled && "$check" || fail "$what ($(page_now))"
}
after_one_press End at_end "one End did not reach the last row"
echo "ok: one End shows the last row"
after_one_press Home at_start "one Home did not reach the first row"
echo "ok: one Home shows the first row"
after_one_press Next a_page_on "one Page Down did not move a page"
echo "ok: one Page Down moves a page"
running || fail "the program ended"
echo "ok: big home"
