#!/usr/bin/env bash
# System calls of one get_item_children, counted by strace over the whole
# process tree (git's runs included), for this build, an older one
# (BASE_INVOKE) and this build with no git on PATH.
#
#   bench/syscalls.sh HOME FOLDER...      HOME: the home the folders lie in
#
# Prints one table row per folder and build: statx, getdents64, openat and
# every call in all.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/qv-bench}
invoke=${QUORVANE_INVOKE:-$repo/build-release/quorvane-invoke}
home=$1
shift
command -v strace >/dev/null || { echo "missing: strace" >&2; exit 2; }
bin=$work/bin
nogit=$work/bin-nogit
"$repo/bench/fake-tools.sh" "$bin"
mkdir -p "$nogit"
cp -f "$bin"/* "$nogit"/

count() {  # count NAME PATH-VALUE INVOKE FOLDER
  local out
  out=$(mktemp)
  strace -c -f -o "$out" env HOME="$home" PATH="$2" "$3" get_item_children "{\"path\":\"$4\"}" >/dev/null
  awk -v who="$1" -v f="${4#"$home"}" '
    $NF == "statx" { s = $4 } $NF == "getdents64" { g = $4 } $NF == "openat" { o = $4 } $NF == "total" { t = $4 }
    END { printf "| %s | %s | %d | %d | %d | %d |\n", (f == "" ? "(home)" : f), who, s, g, o, t }' "$out"
  rm -f "$out"
}

echo "| folder | build | statx | getdents64 | openat | all calls |"
echo "|---|---|---:|---:|---:|---:|"
for folder in "$@"; do
  [ -n "${BASE_INVOKE:-}" ] && count before "$bin:/usr/bin:/bin" "$BASE_INVOKE" "$folder"
  count after "$bin:/usr/bin:/bin" "$invoke" "$folder"
  count "after, no git" "$nogit" "$invoke" "$folder"
done
