#!/usr/bin/env bash
# Click → first changed pixel in the real window, under Xvfb, for one or more
# builds of the program side by side (see README.md beside this script).
#
#   bench/window/latency.sh [PROGRAM ...]     default: build/quorvane
#
# Every program runs at once in its own X server, on its own copy of a
# home-like tree, scanned once. Each step of a round is then timed on every
# program in turn (the order rotates from round to round) while the others
# are stopped, so that load from elsewhere falls on all of them alike.
#
# Environment:
#   ROUNDS=7                 rounds
#   HOME_MAKER=path          make-home.py of the realistic home fixture
#                            (default ../shared/fixtures/realistic-home/ next to
#                            the repository); its tools/ go first on PATH
#   DISPLAY_BASE=N           first X display number to use (default: each
#                            server picks a free one)
#   WORK=folder              scratch folder (homes, logs; default a fresh
#                            one under /tmp); removed at the end
#   SCREEN_PROBE=path        quorvane-test-screen (default build/)
#   SHOTS=folder             a screenshot after every step of the first round
#   GEN_FILES=N              the home is instead a tree of N files made by
#                            gen-tree.py (GEN_TREE=, default ../shared/bench/
#                            next to the repository), e.g. 400000: 1,602 items
#   TEMPLATE_HOME=folder     that tree made beforehand (copied, never changed)
#   LINK_HOMES=1             the homes are hard links to the template's files,
#                            not copies: seconds instead of minutes for a
#                            large tree on a busy disk (the rounds move nothing)
# The click positions are those of the 1200x900 window on that home.
set -uo pipefail

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec dbus-run-session -- "$0" "$@"; fi

repo=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${ROUNDS:-7}
maker=${HOME_MAKER:-$repo/../shared/fixtures/realistic-home/make-home.py}
probe=${SCREEN_PROBE:-$repo/build/quorvane-test-screen}
base=${DISPLAY_BASE:-0}
work=${WORK:-}
gen_files=${GEN_FILES:-}
gen_tree=${GEN_TREE:-$repo/../shared/bench/gen-tree.py}
template_home=${TEMPLATE_HOME:-}
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$repo/build/quorvane")
TITLE='Quorvane — Diagnose Before You Act'

for f in "$maker" "$probe" "${programs[@]}"; do
  [ -e "$f" ] || { echo "missing: $f" >&2; exit 2; }
done
for tool in Xvfb xdotool python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

# A fresh folder of its own unless one is named: two runs at once never
# share, or remove, each other's.
if [ -n "$work" ]; then
  rm -rf "$work"
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/qv-latency.XXXXXX)
fi
pids=()
xpids=()
cleanup() {
  for p in "${pids[@]}"; do
    kill -CONT "$p" $(pgrep -P "$p") 2>/dev/null
    kill "$p" 2>/dev/null
  done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  for p in "${xpids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

tools=$(dirname "$maker")/tools
if [ -n "$template_home" ]; then
  [ -d "$template_home" ] || { echo "missing: $template_home" >&2; exit 2; }
  mkdir -p "$work/template"
  ln -s "$(cd "$template_home" && pwd)" "$work/template/home"
elif [ -n "$gen_files" ]; then
  [ -e "$gen_tree" ] || { echo "missing: $gen_tree" >&2; exit 2; }
  echo "making a home of $gen_files files ..." >&2
  mkdir -p "$work/template"
  python3 "$gen_tree" --files "$gen_files" --root "$work/template/home" --manifest "$work/template/manifest.json" >/dev/null || exit 2
else
  echo "making the home ..." >&2
  python3 "$maker" "$work/template" >/dev/null || exit 2
fi

# Copying reads every file, and a read moves its access time: the second
# copy would get the times the first copy left, and its scan would call
# month-old downloads used today. Every copy, and the template, get the times
# the template had before.
times() {
  python3 - "$@" <<'PY'
import os, pickle, sys
mode, root, store = sys.argv[1:4]
if mode == 'save':
    seen = {}
    for top, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(top, n)
            st = os.lstat(p)
            seen[os.path.relpath(p, root)] = (st.st_atime_ns, st.st_mtime_ns)
    with open(store, 'wb') as f:
        pickle.dump(seen, f)
else:
    with open(store, 'rb') as f:
        seen = pickle.load(f)
    # Deepest first: setting a file's times does not touch its folder's.
    for rel in sorted(seen, key=lambda r: -r.count(os.sep)):
        try:
            os.utime(os.path.join(root, rel), ns=seen[rel], follow_symlinks=False)
        except OSError:
            pass
PY
}
[ -n "${LINK_HOMES:-}" ] || times save "$work/template/home/." "$work/times"
wids=()
displays=()
for i in "${!programs[@]}"; do
  # With DISPLAY_BASE the numbers given; otherwise the server picks a free
  # one itself and says which once it takes clients.
  if [ -n "${DISPLAY_BASE:-}" ]; then
    Xvfb ":$((base + i))" -screen 0 1400x1000x24 -nolisten tcp >"$work/xvfb$i.log" 2>&1 &
  else
    Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/display$i" >"$work/xvfb$i.log" 2>&1 &
  fi
  xpids+=($!)
  if [ -n "${LINK_HOMES:-}" ]; then
    cp -al "$work/template/home/." "$work/home$i"
    continue
  fi
  cp -a --sparse=always "$work/template/home/." "$work/home$i"
  times apply "$work/home$i" "$work/times"
done
[ -n "${LINK_HOMES:-}" ] || times apply "$work/template/home/." "$work/times"
for i in "${!programs[@]}"; do
  d=""
  for _ in $(seq 300); do
    if [ -n "${DISPLAY_BASE:-}" ]; then
      DISPLAY=":$((base + i))" xdpyinfo >/dev/null 2>&1 && d=$((base + i))
    else
      d=$(grep -x '[0-9][0-9]*' "$work/display$i" 2>/dev/null)
    fi
    [ -n "$d" ] && break
    sleep 0.1
  done
  [ -n "$d" ] || { echo "X server $i did not start: $(cat "$work/xvfb$i.log")" >&2; exit 1; }
  displays+=("$d")
  env -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_CONFIG_HOME -u XDG_STATE_HOME \
    DISPLAY=":$d" HOME="$work/home$i" PATH="$tools:/usr/bin:/bin" \
    "${programs[$i]}" >"$work/app$i.log" 2>&1 &
  pids+=($!)
done

on() { DISPLAY=":${displays[$1]}" "${@:2}"; }
# A search breaks off when it meets a window that is destroyed meanwhile
# (the web process makes short-lived ones): two searches must agree.
for i in "${!programs[@]}"; do
  wid=""
  previous=""
  for _ in $(seq 300); do
    now=$(on "$i" xdotool search --onlyvisible --name "^${TITLE}\$" 2>/dev/null | sort -u | tr '\n' ' ')
    if [ -n "$now" ] && [ "$now" = "$previous" ] && [ "$(wc -w <<<"$now")" -eq 1 ]; then
      wid=${now% }
      break
    fi
    previous=$now
    sleep 0.2
  done
  [ -n "$wid" ] || { echo "program $i: no one window (last seen: '${now:-none}')" >&2; exit 1; }
  wids+=("$wid")
  on "$i" "$probe" settle "$wid" 60000 || exit 1
  # The onboarding's scan button, then the dashboard.
  on "$i" xdotool mousemove --window "$wid" 715 725 click 1
  sleep 2
  on "$i" "$probe" settle "$wid" 120000 || exit 1
done

# The steps of a round: name, x, y. A name starting with "-" is clicked but
# not counted (it only brings the window back to where the next step starts).
# On the generated tree the Downloads filter comes first after "All".
downloads_x=475
[ -n "$gen_files$template_home" ] && downloads_x=362
steps=(
  "screen switch (Settings)" 100 465
  "small change (a toggle)" 845 342
  "small change (a toggle)" 845 342
  "screen switch (Dashboard)" 100 108
  "screen switch (Explorer)" 100 150
  "category filter (Downloads)" "$downloads_x" 75
  "category filter (All)" 266 75
  "move dialog opens" 1105 234
  "-cancel" 637 602
  "row selected (1st)" 700 222
  "row selected (2nd)" 700 305
  "-dashboard" 100 108
)

freeze() { kill -STOP "$1" $(pgrep -P "$1") 2>/dev/null; }
thaw() { kill -CONT "$1" $(pgrep -P "$1") 2>/dev/null; }
for p in "${pids[@]}"; do freeze "$p"; done

results=$work/results.tsv
: >"$results"
n=${#programs[@]}
for ((r = 0; r < rounds; r++)); do
  echo "round $((r + 1))/$rounds" >&2
  for ((s = 0; s < ${#steps[@]}; s += 3)); do
    name=${steps[s]} x=${steps[s + 1]} y=${steps[s + 2]}
    for ((k = 0; k < n; k++)); do
      i=$(((k + r) % n))
      thaw "${pids[$i]}"
      ms=$(on "$i" "$probe" click "${wids[$i]}" "$x" "$y" 5000 2>/dev/null)
      on "$i" "$probe" settle "${wids[$i]}" 20000 || echo "program $i did not settle after '$name'" >&2
      if [ -n "${SHOTS:-}" ] && [ "$r" -eq 0 ]; then
        mkdir -p "$SHOTS"
        on "$i" import -window "${wids[$i]}" -depth 8 "png:$SHOTS/p$i-step$((s / 3 + 1)).png"
      fi
      freeze "${pids[$i]}"
      [[ $name == -* ]] || printf '%s\t%s\t%s\n' "$i" "$name" "$ms" >>"$results"
    done
  done
done

python3 - "$results" "${programs[@]}" <<'EOF'
import statistics, sys
rows = [l.rstrip('\n').split('\t') for l in open(sys.argv[1]) if l.strip()]
progs = sys.argv[2:]
names = list(dict.fromkeys(r[1] for r in rows))
def ms(i, name):
    return [float(r[2]) for r in rows if r[0] == str(i) and r[1] == name and r[2] not in ('', 'timeout')]
print('| action | ' + ' | '.join(f'median ms (min–max), {p}' for p in progs) + ' |')
print('|---|' + '---|' * len(progs))
for name in names:
    cells = []
    for i in range(len(progs)):
        v = ms(i, name)
        cells.append(f'{statistics.median(v):.0f} ({min(v):.0f}–{max(v):.0f})' if v else 'n/a')
    print(f'| {name} | ' + ' | '.join(cells) + ' |')
EOF
