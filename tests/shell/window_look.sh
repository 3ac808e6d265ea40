#!/usr/bin/env bash
# What the real window shows, looked at pixel by pixel, run by CTest inside
# `dbus-run-session` and tests/shell/with_x.sh, on a home of the test's own.
#
#   window_look.sh selects     the drop-downs of Settings and Smart Archive are
#                              dark boxes with light text, and so is the list
#                              that opens from one
#   window_look.sh first-scan  from the onboarding's scan button to the
#                              dashboard, no frame shows an empty main area or
#                              a sidebar missing an entry
#   window_look.sh pulse-idle  Live Pulse left open costs the program and its
#                              web processes together little: under
#                              QUORVANE_PULSE_LIMIT % of a core over
#                              QUORVANE_PULSE_SECONDS (60). It reads about 2.5
#                              on a busy machine and an animation drawn at
#                              every frame about 15; processor time grows with
#                              the machine's load, so the default of 8 only
#                              catches that kind of fault (bench/window/ has
#                              the figures)
#
# QUORVANE and QUORVANE_SCREEN name the programs. QUORVANE_LOOK_KEEP, when
# set, is a folder that receives the screenshots as PNG files.
set -uo pipefail

mode=${1:?mode}
source "$(dirname "${BASH_SOURCE[0]}")/window_lib.sh"
start_work

keep() {
  [ -n "${QUORVANE_LOOK_KEEP:-}" ] || return 0
  mkdir -p "$QUORVANE_LOOK_KEEP"
  convert "$1" "$QUORVANE_LOOK_KEEP/$2.png"
}

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/app.err" ] && { echo "--- program output" >&2; tail -n 20 "$work/app.err" >&2; }
  exit 1
}

# Colours of the page's theme: the page itself and its cards.
PAGE=0f0f14
CARD=1e1e2e
ACCENT=6366f1

# ---------- A home of its own ----------

export HOME="$work/home"
unset XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME XDG_STATE_HOME
file() { mkdir -p "$(dirname "$1")" && truncate -s "$2" "$1"; }
# Caches, downloads and documents: enough for a dashboard taller than the
# window, as a real home gives.
for i in 1 2 3; do file "$HOME/AppData/Local/npm-cache/_cacache/content-v2/blob-$i" 3M; done
file "$HOME/.gradle/caches/modules-2/files-2.1/lib.jar" 40M
file "$HOME/.cargo/registry/cache/index/crate.crate" 30M
file "$HOME/Downloads/installer-2023.exe" 80M
file "$HOME/Downloads/holiday.mov" 120M
file "$HOME/Documents/report.pdf" 4M
file "$HOME/Desktop/notes.txt" 2M
# A project untouched for more than a year: a candidate for Smart Archive.
file "$HOME/Projects/old-site/package.json" 200
file "$HOME/Projects/old-site/assets/video.mp4" 60M
find "$HOME/Projects" -exec touch -d '400 days ago' {} +
mkdir -p "$HOME/.local/share" "$HOME/.cache" "$HOME/.config"
# The drive query a Windows computer answers; the other tools are absent.
mkdir -p "$work/bin"
printf '#!/bin/sh\nprintf "Node,FreeSpace,Size\\r\\r\\nPC1,107374182400,536870912000\\r\\r\\n"\n' > "$work/bin/wmic"
chmod +x "$work/bin/wmic"
export PATH="$work/bin:$PATH"

# ---------- The window ----------


"$QUORVANE" > "$work/app.out" 2> "$work/app.err" &
pid=$!
find_window 60 || fail "no one visible window titled '$TITLE' (last seen: $(seen))"
size=$(window_size)
[ "$size" = 1200x900 ] || fail "the window is not 1200x900 (${size:-unreadable}; $(seen))"
"$QUORVANE_SCREEN" settle "$wid" 60000 || fail "the page was not drawn"

settle() { "$QUORVANE_SCREEN" settle "$wid" 30000 || fail "the window did not come to rest ($1)"; }
shot() { "$QUORVANE_SCREEN" shot "$wid" "$work/$1.ppm" || fail "no screenshot"; keep "$work/$1.ppm" "$1"; }
# The pointer away from everything: no hover colours in the screenshots.
rest_pointer() { xdotool mousemove --window "$wid" 1195 895; }

# Runs "$@" every half second until it succeeds, at most $1 seconds.
retry() {
  local limit=$1
  shift
  for ((i = 0; i < limit * 2; i++)); do
    "$@" && return 0
    sleep 0.5
  done
  return 1
}

# A box is a dark control with light text: dark on average, with pixels of
# text as light as the theme's text colour, and no light box behind it.
# Sets $verdict to what was seen.
is_dark_with_light_text() {
  local what=$1 file=$2 x=$3 y=$4 w=$5 h=$6 stats mean bright max
  stats=$("$QUORVANE_SCREEN" box "$file" "$x" "$y" "$w" "$h") || { verdict="$what: cannot measure $x,$y ${w}x$h"; return 1; }
  verdict="$what at $x,$y ${w}x$h: $stats"
  mean=$(sed -n 's/.*mean=\([0-9.]*\).*/\1/p' <<< "$stats")
  bright=$(sed -n 's/.*bright=\([0-9.]*\).*/\1/p' <<< "$stats")
  max=$(sed -n 's/.*max=\([0-9]*\).*/\1/p' <<< "$stats")
  awk -v m="$mean" 'BEGIN { exit !(m < 70) }' || { verdict="$what is not dark (mean luminance $mean)"; return 1; }
  awk -v b="$bright" 'BEGIN { exit !(b >= 0.01) }' || { verdict="$what shows no light text ($stats)"; return 1; }
  [ "$max" -ge 170 ] || { verdict="$what: its text is not light (brightest $max)"; return 1; }
}
dark_with_light_text() {
  is_dark_with_light_text "$@" || fail "$verdict"
  echo "$verdict"
}

case "$mode" in
  selects)
    # Settings, by its shortcut.
    xdotool key --window "$wid" ctrl+comma
    rest_pointer
    # The settings column starts at x 246 (sidebar 230 + padding 16) and is
    # 640 wide; a drop-down ends 21 px inside it (card border and padding).
    # x 860 crosses each one right of its arrow: the first two controls met
    # going down are the two drop-downs, the others switches.
    settings_controls() {
      shot settings
      mapfile -t boxes < <("$QUORVANE_SCREEN" controls "$work/settings.ppm" 860 0 860 899 18 "$CARD")
      [ "${#boxes[@]}" -ge 5 ]
    }
    retry 30 settings_controls || fail "the Settings drop-downs were not found (${boxes[*]:-none})"
    settle "Settings"
    settings_controls || fail "the Settings screen changed (${boxes[*]:-none})"
    names=("Default Retention Period" "Minimum Size Threshold")
    for k in 0 1; do
      read -r x y w h <<< "${boxes[$k]}"
      [ "$h" -ge 20 ] && [ "$w" -ge 50 ] || fail "${names[$k]}: no drop-down at ${boxes[$k]}"
      dark_with_light_text "${names[$k]}" "$work/settings.ppm" $((x + 3)) $((y + 3)) $((w - 6)) $((h - 6))
    done

    # The list that opens from the first one (its first entry, "7 days", is
    # not the chosen one and so has no highlight).
    read -r x y w h <<< "${boxes[0]}"
    xdotool mousemove --window "$wid" $((x + w / 2)) $((y + h / 2)) click 1
    list_shown() {
      shot settings-open
      is_dark_with_light_text "The open list" "$work/settings-open.ppm" $((x + 2)) $((y + h + 4)) $((w - 4)) 16
    }
    retry 15 list_shown || fail "$verdict"
    echo "$verdict"
    xdotool key Escape
    sleep 0.5

    # Smart Archive: its scan finds the old project, then the destination
    # drop-down shows.
    xdotool key --window "$wid" ctrl+4
    rest_pointer
    scan_button() {
      shot archive
      local at
      at=$("$QUORVANE_SCREEN" find "$work/archive.ppm" "$ACCENT" 4 700 0 500 90) || return 1
      read -r bx by _ <<< "$at"
    }
    retry 30 scan_button || fail "no Scan for Projects button"
    settle "Smart Archive"
    scan_button || fail "the Scan for Projects button moved"
    xdotool mousemove --window "$wid" "$bx" "$by" click 1
    rest_pointer
    # The first card under the heading is the destination's; the widest
    # control on its middle line is the drop-down.
    destination_card() {
      shot archive-scanned
      ch=""
      read -r _ cy _ ch <<< "$("$QUORVANE_SCREEN" controls "$work/archive-scanned.ppm" 250 0 250 899 30 "$PAGE" | head -n 1)"
      [ -n "${ch:-}" ]
    }
    retry 60 destination_card || fail "no destination card on Smart Archive"
    settle "Smart Archive scan"
    destination_card || fail "the destination card went away"
    widest=$("$QUORVANE_SCREEN" controls "$work/archive-scanned.ppm" 251 $((cy + ch / 2)) 1182 $((cy + ch / 2)) 18 "$CARD" |
      sort -k3,3n | tail -n 1)
    [ -n "$widest" ] || fail "no Archive Destination drop-down"
    read -r x y w h <<< "$widest"
    [ "$h" -ge 20 ] && [ "$w" -ge 100 ] || fail "Archive Destination: no drop-down at $widest"
    dark_with_light_text "Archive Destination" "$work/archive-scanned.ppm" $((x + 3)) $((y + 3)) $((w - 6)) $((h - 6))
    ;;

  first-scan)
    # The button ends in the gradient's darker colour, #4f46e5.
    scan_button() {
      shot onboarding
      local at
      at=$("$QUORVANE_SCREEN" find "$work/onboarding.ppm" 4f46e5 6 230 0 970 900) || return 1
      read -r bx by _ <<< "$at"
    }
    retry 30 scan_button || fail "no Scan My Mac button"
    settle "onboarding"
    scan_button || fail "the Scan My Mac button moved"
    mkdir -p "$work/frames"
    # Until the window stands still with its main area drawn (the dashboard;
    # the scanning panel alone draws under 1 %).
    "$QUORVANE_SCREEN" record "$wid" "$bx" "$by" 90000 229 "$work/frames" 0.2 > "$work/frames.txt"
    status=$?
    grep -E 'BLANK|^sidebar|^end|frames,' "$work/frames.txt"
    for f in "$work"/frames/*.ppm; do keep "$f" "first-scan-$(basename "$f" .ppm)"; done
    grep -q '^sidebar lines 11:' "$work/frames.txt" || fail "the sidebar's entries were not found before the click"
    [ "$status" -ne 2 ] || fail "the frames could not be taken"
    [ "$status" -eq 0 ] || fail "a frame between the scanning panel and the dashboard was blank or missed a sidebar entry"
    end=$(sed -n 's/^end [0-9]* main=\([0-9.]*\)$/\1/p' "$work/frames.txt")
    awk -v m="${end:-0}" 'BEGIN { exit !(m > 0.2) }' || fail "the dashboard was not drawn at the end (main area ${end:-?})"
    ;;

  pulse-idle)
    # The program and every process under it (the web processes, their sandbox).
    tree() {
      local p
      echo "$1"
      for p in $(ps -o pid= --ppid "$1"); do tree "$p"; done
    }
    # Clock ticks of user and system time used so far by the whole tree.
    ticks() {
      local total=0 p t
      for p in $(tree "$pid"); do
        # Fields after the command's closing parenthesis: utime is the 12th, stime the 13th.
        t=$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | awk '{ print $12 + $13 }')
        total=$((total + ${t:-0}))
      done
      echo "$total"
    }
    # Live Pulse from the sidebar; its first reading and reports arrive, and
    # then it only polls and blinks.
    xdotool mousemove --window "$wid" 100 402 click 1
    rest_pointer
    sleep 12
    shot pulse
    seconds=${QUORVANE_PULSE_SECONDS:-60}
    hz=$(getconf CLK_TCK)
    before=$(ticks)
    sleep "$seconds"
    after=$(ticks)
    shot pulse-later
    kill -0 "$pid" 2>/dev/null || fail "the program ended"
    share=$(awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * t / hz / s }')
    echo "Live Pulse idle: $share % of a core over $seconds s ($((after - before)) ticks, $(tree "$pid" | wc -l) processes)"
    limit=${QUORVANE_PULSE_LIMIT:-8}
    awk -v c="$share" -v l="$limit" 'BEGIN { exit !(c < l) }' || fail "Live Pulse kept $share % of a core busy while idle (limit $limit %)"
    ;;

  *)
    fail "unknown mode $mode"
    ;;
esac
echo "ok: $mode"
