#!/usr/bin/env bash
# Storage-scan benchmark: a generated home-like tree, scanned by
# `quorvane-invoke scan_storage` (HOME at the tree) and measured by `du -s`
# and `gdu -n` on the same warm tree. Prints wall times (median of RUNS),
# their ratios and each tool's peak memory.
#
#   bench/run.sh [FILES ...]        default: 200000 1000000
#
# Environment: BENCH_DIR (trees, default /tmp/qv-bench), RUNS (default 3),
# QUORVANE_INVOKE (default build-release/quorvane-invoke, built when missing),
# GEN_TREE (a generator taking --files N --root DIR).
# Needs: python3, du, gdu, GNU time (/usr/bin/time); Debian: apt-get install gdu time.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/qv-bench}
runs=${RUNS:-3}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(200000 1000000)

for tool in python3 du gdu /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install gdu time)" >&2; exit 2; }
done

invoke=${QUORVANE_INVOKE:-$repo/build-release/quorvane-invoke}
if [ ! -x "$invoke" ]; then
  cmake -S "$repo" -B "$repo/build-release" -DQUORVANE_WITH_GUI=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$repo/build-release" -j4 --target quorvane-invoke >/dev/null
fi

# The project's shared generator lies beside the repository (or beside the
# folder of worktrees); without it, our own seeded one.
gen=${GEN_TREE:-}
if [ -z "$gen" ]; then
  for candidate in "$repo/../shared/bench/gen-tree.py" "$repo/../../shared/bench/gen-tree.py"; do
    if [ -f "$candidate" ]; then gen=$candidate; break; fi
  done
fi
[ -n "$gen" ] || gen=$repo/bench/gen_home.py

mkdir -p "$work/bin"
# Windows tools as the scan would find them on a Linux machine: a drive of
# 1 TB with 250 GB free, no Docker, an empty process list.
printf '#!/bin/sh\nprintf "Node,FreeSpace,Size\\r\\r\\nPC1,250000000000,1000000000000\\r\\r\\n"\n' >"$work/bin/wmic"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/tasklist"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/docker"
chmod +x "$work/bin/wmic" "$work/bin/tasklist" "$work/bin/docker"

# measure NAME CMD...: median wall seconds and peak RSS (KiB) over $runs runs.
declare -A wall peak
measure() {
  local name=$1
  shift
  local times=() max=0 out
  for _ in $(seq "$runs"); do
    out=$(/usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1)
    times+=("${out% *}")
    [ "${out#* }" -gt "$max" ] && max=${out#* }
  done
  wall[$name]=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  peak[$name]=$max
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

for n in "${sizes[@]}"; do
  root=$work/home-$n
  if [ ! -f "$work/home-$n.done" ]; then
    rm -rf "$root"
    echo "generating $n files under $root with $(basename "$gen") ..." >&2
    python3 "$gen" --files "$n" --root "$root" >/dev/null
    touch "$work/home-$n.done"
  fi
  # The home folders the scan walks (the absolute Windows locations do not exist here).
  locations=()
  for rel in AppData/Local/Temp AppData/Local/Microsoft .cargo/registry AppData/Local/npm-cache AppData/Local/NuGet \
             .gradle AppData/Local/Android AppData/Local/Docker Downloads Documents Desktop Videos Music; do
    [ -e "$root/$rel" ] && locations+=("$root/$rel")
  done
  files_all=$(find "$root" -type f | wc -l)
  files_scanned=$(find "${locations[@]}" -type f | wc -l)

  scan=(env "HOME=$root" "PATH=$work/bin:/usr/bin:/bin" "$invoke" scan_storage)
  reply=$("${scan[@]}")
  case $reply in '{"ok":true'*) ;; *) echo "scan_storage failed: ${reply:0:300}" >&2; exit 1 ;; esac
  items=$(printf '%s' "$reply" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["value"]["items"]))')

  # Warm the cache, then measure.
  du -s "$root" >/dev/null
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  measure scan "${scan[@]}"
  measure du du -s "$root"
  measure gdu gdu -n -p "$root"
  measure du_loc du -s -c "${locations[@]}"
  measure gdu_loc sh -c 'for l; do gdu -n -p "$l"; done' sh "${locations[@]}"

  echo
  echo "## $n files ($files_all regular files in the tree, $files_scanned in the scanned locations; $items items)"
  echo "load average before: $load, $(nproc) cores, median of $runs warm runs"
  echo
  echo "| what | wall s | peak MiB | scan ÷ this |"
  echo "|---|---:|---:|---:|"
  echo "| quorvane-invoke scan_storage | ${wall[scan]} | $(mib "${peak[scan]}") | 1.00 |"
  echo "| du -s (whole tree) | ${wall[du]} | $(mib "${peak[du]}") | $(ratio "${wall[scan]}" "${wall[du]}") |"
  echo "| gdu -n (whole tree) | ${wall[gdu]} | $(mib "${peak[gdu]}") | $(ratio "${wall[scan]}" "${wall[gdu]}") |"
  echo "| du -s (scanned locations) | ${wall[du_loc]} | $(mib "${peak[du_loc]}") | $(ratio "${wall[scan]}" "${wall[du_loc]}") |"
  echo "| gdu -n (each scanned location) | ${wall[gdu_loc]} | $(mib "${peak[gdu_loc]}") | $(ratio "${wall[scan]}" "${wall[gdu_loc]}") |"
done
