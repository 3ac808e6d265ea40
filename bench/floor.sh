#!/usr/bin/env bash
# The scan and the drill-down of the home beside the floor: a bare parallel
# walker of the same folders (bench/floor.cpp: one openat + getdents64 per
# folder, one statx per entry, nothing classified), and beside an older
# build when one is given. Runs are paired and interleaved (every round
# runs each once, in an order that rotates), so that the machine's load
# falls on both sides of a ratio; the tables give each one's median wall
# time, the median of the per-round ratios [min–max], the peak memory, and
# the system calls of one run of each (strace -f -c).
#
#   bench/floor.sh [FILES ...]            default: 200000 1000000
#
# Environment: RUNS=7, BASE_INVOKE=path (an older quorvane-invoke), BENCH_DIR
# (default /tmp/qv-bench; the trees are home-FILES there, made with the
# shared generator, seed 1, when missing), QUORVANE_INVOKE, FLOOR.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/qv-bench}
runs=${RUNS:-7}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(200000 1000000)
build=$repo/build-release
invoke=${QUORVANE_INVOKE:-$build/quorvane-invoke}
floor=${FLOOR:-$build/quorvane-floor}
if [ ! -x "$invoke" ] || [ ! -x "$floor" ]; then
  cmake -S "$repo" -B "$build" -DQUORVANE_WITH_GUI=OFF -DQUORVANE_WITH_UI_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j4 --target quorvane-invoke quorvane-floor >/dev/null
fi
gen=${GEN_TREE:-}
for candidate in "$repo/../shared/bench/gen-tree.py" "$repo/../../shared/bench/gen-tree.py"; do
  [ -z "$gen" ] && [ -f "$candidate" ] && gen=$candidate
done
[ -n "$gen" ] || gen=$repo/bench/gen_home.py
bin=$work/bin
"$repo/bench/fake-tools.sh" "$bin"
LOCATIONS=(AppData/Local/Temp AppData/Local/Microsoft .cargo/registry AppData/Local/npm-cache AppData/Local/NuGet
           .gradle AppData/Local/Android AppData/Local/Docker Downloads Documents Desktop Videos Music)

median() { sort -g | awk '{a[NR]=$1} END { if (NR) print a[int((NR+1)/2)]; else print "-" }'; }
range() { sort -g | awk 'NR==1 {lo=$1} {hi=$1} END { printf "%s–%s", lo, hi }'; }

for n in "${sizes[@]}"; do
  root=$work/home-$n
  if [ ! -d "$root" ]; then
    echo "generating $n files under $root ..." >&2
    python3 "$gen" --files "$n" --root "$root" --seed 1 >/dev/null
  fi
  locs=()
  for l in "${LOCATIONS[@]}"; do [ -d "$root/$l" ] && locs+=("$root/$l"); done
  out=$(mktemp -d)
  run() {  # run NAME COMMAND...: one timed run, wall seconds and peak KiB appended
    local name=$1
    shift
    /usr/bin/time -f "%e %M" -o "$out/t" env "HOME=$root" "PATH=$bin:/usr/bin:/bin" "$@" >/dev/null 2>&1
    cat "$out/t" >>"$out/$name"
  }
  job_scan() { run scan "$invoke" scan_storage; }
  job_floor_scan() { run floor-scan "$floor" "${locs[@]}"; }
  job_drill() { run drill "$invoke" get_item_children "{\"path\":\"$root\"}"; }
  job_floor_home() { run floor-home "$floor" "$root"; }
  job_base_scan() { run base-scan "$BASE_INVOKE" scan_storage; }
  job_base_drill() { run base-drill "$BASE_INVOKE" get_item_children "{\"path\":\"$root\"}"; }
  jobs=(job_scan job_floor_scan job_drill job_floor_home)
  [ -n "${BASE_INVOKE:-}" ] && jobs+=(job_base_scan job_base_drill)
  # One run of each first, unmeasured: the first reads after the tree was
  # made move some access times (relatime), for every reader alike.
  for j in "${jobs[@]}"; do "$j"; done
  rm -f "$out"/{scan,floor-scan,drill,floor-home,base-scan,base-drill}
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  for ((r = 0; r < runs; r++)); do
    for ((k = 0; k < ${#jobs[@]}; k++)); do
      "${jobs[$(((k + r) % ${#jobs[@]}))]}"
    done
  done
  load_after=$(cut -d' ' -f1 /proc/loadavg)
  ratio_of() {  # per-round ratio of two series
    paste -d' ' "$out/$1" "$out/$2" | awk '{ printf "%.2f\n", $1 / $3 }'
  }
  echo
  echo "### $n files, $runs rounds, load average $load_before–$load_after"
  echo
  echo "| command | ours s | floor s | ours ÷ floor, median [min–max] | peak MiB ours / floor |"
  echo "|---|---:|---:|---:|---:|"
  row() {  # row LABEL OURS FLOOR
    local o f
    o=$(cut -d' ' -f1 "$out/$2" | median)
    f=$(cut -d' ' -f1 "$out/$3" | median)
    printf "| %s | %s | %s | %s [%s] | %.1f / %.1f |\n" "$1" "$o" "$f" "$(ratio_of "$2" "$3" | median)" \
      "$(ratio_of "$2" "$3" | range)" "$(cut -d' ' -f2 "$out/$2" | sort -g | tail -1 | awk '{print $1/1024}')" \
      "$(cut -d' ' -f2 "$out/$3" | sort -g | tail -1 | awk '{print $1/1024}')"
  }
  row "\`scan_storage\` (the 13 locations)" scan floor-scan
  row "\`get_item_children\` of the home" drill floor-home
  if [ -n "${BASE_INVOKE:-}" ]; then
    row "\`scan_storage\`, the build before" base-scan floor-scan
    row "\`get_item_children\`, the build before" base-drill floor-home
  fi
  if command -v strace >/dev/null; then
    echo
    echo "| run | statx | getdents64 | openat | close | prlimit64 | all calls |"
    echo "|---|---:|---:|---:|---:|---:|---:|"
    count() {  # count LABEL COMMAND...
      local label=$1
      shift
      strace -f -c -o "$out/s" env "HOME=$root" "PATH=$bin:/usr/bin:/bin" "$@" >/dev/null 2>&1
      awk -v who="$label" '
        $NF == "statx" { s = $4 } $NF == "getdents64" { g = $4 } $NF == "openat" { o = $4 }
        $NF == "close" { c = $4 } $NF == "prlimit64" { p = $4 } $NF == "total" { t = $4 }
        END { printf "| %s | %d | %d | %d | %d | %d | %d |\n", who, s, g, o, c, p, t }' "$out/s"
    }
    count "scan_storage" "$invoke" scan_storage
    count "floor, the 13 locations" "$floor" "${locs[@]}"
    count "get_item_children of the home" "$invoke" get_item_children "{\"path\":\"$root\"}"
    count "floor, the home" "$floor" "$root"
    if [ -n "${BASE_INVOKE:-}" ]; then
      count "scan_storage, the build before" "$BASE_INVOKE" scan_storage
      count "get_item_children, the build before" "$BASE_INVOKE" get_item_children "{\"path\":\"$root\"}"
    fi
  fi
  rm -rf "$out"
done
