#!/usr/bin/env bash
# Side-by-side benchmark of the scan, the drill-down and the duplicate search
# against du, gdu, ncdu and jdupes on the same folders of a generated home.
#
#   bench/run.sh [FILES ...]          default: 200000 1000000
#
# Every peer gets exactly the folders the scan walks: the 13 scan locations
# that exist in the tree are bind-mounted into one view folder, and gdu, ncdu
# and du walk that view in one process. Runs are paired and interleaved (each
# round runs every tool once, in a rotating order) so that load from other
# work on the machine falls on both sides of a ratio; the tables give the
# median wall time, the median of the per-round ratios and the peak memory.
#
# Environment:
#   RUNS=5               rounds
#   WARM=0               skip the warm runs
#   COLD=1               also run cold: the locations copied once into an ext4
#                        image on a loop device with direct I/O, unmounted and
#                        mounted again before every single run
#   BASE_INVOKE=path     a second quorvane-invoke (an older build) to compare
#   BENCH_DIR=/tmp/qv-bench, QUORVANE_INVOKE, GEN_TREE as before
# Needs python3, du, gdu, ncdu, jdupes, GNU time, taskset; root for the bind
# mounts and the image (without it the view is skipped and gdu/ncdu/du get
# the locations as separate arguments).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/qv-bench}
runs=${RUNS:-5}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(200000 1000000)

for tool in python3 du gdu ncdu jdupes /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install gdu ncdu jdupes time)" >&2; exit 2; }
done

build=$repo/build-release
invoke=${QUORVANE_INVOKE:-$build/quorvane-invoke}
text=$build/quorvane-scan-text
if [ ! -x "$invoke" ] || [ ! -x "$text" ]; then
  cmake -S "$repo" -B "$build" -DQUORVANE_WITH_GUI=OFF -DQUORVANE_WITH_UI_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j4 --target quorvane-invoke quorvane-scan-text >/dev/null
fi

gen=${GEN_TREE:-}
if [ -z "$gen" ]; then
  for candidate in "$repo/../shared/bench/gen-tree.py" "$repo/../../shared/bench/gen-tree.py"; do
    if [ -f "$candidate" ]; then gen=$candidate; break; fi
  done
fi
[ -n "$gen" ] || gen=$repo/bench/gen_home.py

bin=$work/bin
"$repo/bench/fake-tools.sh" "$bin"
LOCATIONS=(AppData/Local/Temp AppData/Local/Microsoft .cargo/registry AppData/Local/npm-cache AppData/Local/NuGet
           .gradle AppData/Local/Android AppData/Local/Docker Downloads Documents Desktop Videos Music)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
median() { sort -g | awk '{a[NR]=$1} END { if (NR) print a[int((NR+1)/2)]; else print "-" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# timed NAME CMD...: one run; appends "wall peak_kib" to $out/NAME.
timed() {
  local name=$1
  shift
  if [ -n "${before_each:-}" ]; then "$before_each"; fi
  /usr/bin/time -o "$out/.t" -f "%e %M" "$@" >/dev/null 2>&1 || true
  tail -1 "$out/.t" >>"$out/$name"
}

# round-robin NAME...: $runs rounds, each running every named job once, the
# first job of round r being job r mod n. Jobs are functions job_NAME.
round_robin() {
  local names=("$@") n=$#
  for r in $(seq 0 $((runs - 1))); do
    for i in $(seq 0 $((n - 1))); do
      local job=${names[$(((r + i) % n))]}
      "job_$job"
    done
  done
}

# table TITLE APP PEER...: median walls, the median per-round ratio app/peer.
table() {
  local title=$1 app=$2
  shift 2
  echo
  echo "$title"
  echo
  echo "| what | median wall s | peak MiB | ratio (median of rounds) |"
  echo "|---|---:|---:|---:|"
  local aw ap
  aw=$(cut -d' ' -f1 "$out/$app" | median)
  ap=$(cut -d' ' -f2 "$out/$app" | sort -g | tail -1)
  echo "| $app | $aw | $(mib "$ap") | 1.00 |"
  for peer in "$@"; do
    local pw pp rr
    pw=$(cut -d' ' -f1 "$out/$peer" | median)
    pp=$(cut -d' ' -f2 "$out/$peer" | sort -g | tail -1)
    rr=$(paste -d' ' <(cut -d' ' -f1 "$out/$app") <(cut -d' ' -f1 "$out/$peer") | awk '$2 > 0 { print $1 / $2 }' | median)
    echo "| $peer | $pw | $(mib "$pp") | $(awk -v r="$rr" 'BEGIN { printf "%.2f", r }') |"
  done
}

mount_view() {  # mount_view ROOT VIEW: the locations of ROOT under VIEW/NN
  local root=$1 view=$2 i=0
  mkdir -p "$view"
  for rel in "${LOCATIONS[@]}"; do
    i=$((i + 1))
    [ -d "$root/$rel" ] || continue
    mkdir -p "$view/$(printf %02d "$i")"
    mountpoint -q "$view/$(printf %02d "$i")" || mount --bind "$root/$rel" "$view/$(printf %02d "$i")"
  done
}
umount_view() {
  local view=$1 d
  for d in "$view"/*; do mountpoint -q "$d" && umount "$d"; done
  return 0
}

run_size() {
  local n=$1 root=$2 label=$3
  out=$work/results-$label
  rm -rf "$out"
  mkdir -p "$out"
  local view=$work/view-$label
  mount_view "$root" "$view"
  local two_child=$root/AppData  # Local and Roaming

  export HOME_T=$root
  scan_env=(env "HOME=$root" "PATH=$bin:/usr/bin:/bin")
  job_app() { timed app "${scan_env[@]}" "$invoke" scan_storage; }
  job_app_text() { timed app_text "${scan_env[@]}" "$text"; }
  job_base() { timed base "${scan_env[@]}" "$BASE_INVOKE" scan_storage; }
  job_gdu() { timed gdu gdu -n -p "$view"; }
  job_ncdu() { timed ncdu ncdu -0 -o /dev/null "$view"; }
  job_du() { timed du du -s --apparent-size "$view"; }
  job_kids_home() { timed kids_home "${scan_env[@]}" "$invoke" get_item_children "{\"path\":\"$root\"}"; }
  job_gdu_home() { timed gdu_home gdu -n -p "$root"; }
  job_kids_two() { timed kids_two "${scan_env[@]}" "$invoke" get_item_children "{\"path\":\"$two_child\"}"; }
  job_gdu_two() { timed gdu_two gdu -n -p "$two_child"; }
  job_dups() { timed dups "${scan_env[@]}" "$invoke" detect_duplicates; }
  job_jdupes() { timed jdupes sh -c 'cd "$1" && exec jdupes -q -r -X size+=:1M Desktop Documents Downloads' sh "$root"; }
  job_base_dups() { timed base_dups "${scan_env[@]}" "$BASE_INVOKE" detect_duplicates; }

  du -s "$root" >/dev/null  # warm
  local load_before load_after scan_jobs=(app app_text gdu ncdu du) dup_jobs=(dups jdupes)
  [ -n "${BASE_INVOKE:-}" ] && scan_jobs+=(base) && dup_jobs+=(base_dups)
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  round_robin "${scan_jobs[@]}"
  round_robin kids_home gdu_home
  round_robin kids_two gdu_two
  round_robin "${dup_jobs[@]}"
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)

  echo
  echo "## $label: $n files, warm"
  echo
  echo "load average before / after: $load_before / $load_after on $(nproc) cores; $runs paired rounds"
  local peers=(gdu ncdu du)
  [ -n "${BASE_INVOKE:-}" ] && peers+=(base)
  table "scan_storage through quorvane-invoke (the 13 locations; peers on the view of the same 13)" app "${peers[@]}"
  table "scan_storage, reply built as text (quorvane-scan-text)" app_text "${peers[@]}"
  table "get_item_children on the home folder" kids_home gdu_home
  table "get_item_children on a folder of two children (AppData)" kids_two gdu_two
  local dpeers=(jdupes)
  [ -n "${BASE_INVOKE:-}" ] && dpeers+=(base_dups)
  table "detect_duplicates (Desktop, Documents, Downloads; files of at least 1 MiB)" dups "${dpeers[@]}"

  # Correctness of this build's replies on this tree.
  "${scan_env[@]}" "$invoke" scan_storage >"$out/scan.json"
  "${scan_env[@]}" "$invoke" get_item_children "{\"path\":\"$root\"}" >"$out/children.json"
  "${scan_env[@]}" "$invoke" detect_duplicates >"$out/duplicates.json"
  echo
  echo "checks:"
  python3 "$repo/bench/check.py" "$root" "$out/scan.json" "$out/children.json" "$out/duplicates.json" "$root.manifest.json" | sed 's/^/    /'
  umount_view "$view"
}

# cold SIZE ROOT: the locations copied into an ext4 image on a loop device
# with direct I/O, so that every read after a fresh mount goes to the image.
run_cold() {
  local n=$1 root=$2
  local img=$work/cold-$n.img mnt=$work/cold-$n label=cold-$n
  if [ ! -f "$img.done" ]; then
    local bytes
    bytes=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["bytes_written"])' "$root.manifest.json")
    rm -f "$img"
    truncate -s $(((bytes * 2 / 1048576 + 2048) * 1048576)) "$img"
    mkfs.ext4 -q -F -N $((n * 2)) "$img"
    mkdir -p "$mnt"
    mount -o loop "$img" "$mnt"
    for rel in "${LOCATIONS[@]}"; do
      [ -d "$root/$rel" ] || continue
      mkdir -p "$mnt/$(dirname "$rel")"
      cp -a --sparse=always "$root/$rel" "$mnt/$rel"
    done
    cp "$root.manifest.json" "$mnt.manifest.json"
    umount "$mnt"
    touch "$img.done"
  fi
  mkdir -p "$mnt"
  local dev
  dev=$(losetup --find --show --direct-io=on "$img")
  remount() {
    mountpoint -q "$mnt" && umount "$mnt"
    mount -o noatime "$dev" "$mnt"
  }
  out=$work/results-$label
  rm -rf "$out"
  mkdir -p "$out"
  remount
  local view=$work/view-$label
  scan_env=(env "HOME=$mnt" "PATH=$bin:/usr/bin:/bin")
  # The view is mounted again after each fresh mount of the image.
  cold_view() { umount_view "$view"; remount; mount_view "$mnt" "$view"; }
  before_each=cold_view
  job_app() { timed app "${scan_env[@]}" "$invoke" scan_storage; }
  job_gdu() { timed gdu gdu -n -p "$view"; }
  job_du() { timed du du -s --apparent-size "$view"; }
  job_dups() { timed dups "${scan_env[@]}" "$invoke" detect_duplicates; }
  job_jdupes() { timed jdupes sh -c 'cd "$1" && exec jdupes -q -r -X size+=:1M Desktop Documents Downloads' sh "$mnt"; }
  job_base() { timed base "${scan_env[@]}" "$BASE_INVOKE" scan_storage; }
  job_base_dups() { timed base_dups "${scan_env[@]}" "$BASE_INVOKE" detect_duplicates; }
  local load_before load_after scan_jobs=(app gdu du) dup_jobs=(dups jdupes)
  [ -n "${BASE_INVOKE:-}" ] && scan_jobs+=(base) && dup_jobs+=(base_dups)
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  round_robin "${scan_jobs[@]}"
  round_robin "${dup_jobs[@]}"
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
  before_each=
  umount_view "$view"
  umount "$mnt"
  losetup -d "$dev"
  echo
  echo "## $label: $n files, cold (fresh mount of a loop-mounted ext4 image, direct I/O, before every run)"
  echo
  echo "load average before / after: $load_before / $load_after on $(nproc) cores; $runs paired rounds"
  table "scan_storage, cold" "${scan_jobs[@]}"
  table "detect_duplicates, cold" "${dup_jobs[@]}"
}

for n in "${sizes[@]}"; do
  root=$work/home-$n
  if [ ! -f "$work/home-$n.done" ]; then
    rm -rf "$root"
    echo "generating $n files under $root with $(basename "$gen") ..." >&2
    python3 "$gen" --files "$n" --root "$root" >/dev/null
    touch "$work/home-$n.done"
  fi
  if [ "${WARM:-1}" = 1 ]; then run_size "$n" "$root" "$n"; fi
  if [ "${COLD:-0}" = 1 ]; then run_cold "$n" "$root"; fi
done
