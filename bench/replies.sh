#!/usr/bin/env bash
# Records the replies of one build on one generated tree, for pool sizes 1
# and 16 (the pool takes one worker per processor it may run on; CPUS="1 8"
# picks others), so that two builds can be compared byte for byte:
#
#   bench/replies.sh INVOKE TREE OUTDIR
#   diff -r OUTDIR-before OUTDIR-after
#
# `scan_duration_ms` is the only field that differs from run to run; it is
# written as 0. The clock is pinned (QUORVANE_TEST_NOW) so that day counts
# do not move between the runs of the two builds.
set -euo pipefail
invoke=$1
root=$2
out=$3
here=$(cd "$(dirname "$0")" && pwd)
bin=${BENCH_BIN:-/tmp/qv-bench/bin}
"$here/fake-tools.sh" "$bin"
now=${QUORVANE_TEST_NOW:-2026-12-17T00:00:00Z}
mkdir -p "$out"
run() {
  env "HOME=$root" "PATH=$bin:/usr/bin:/bin" "QUORVANE_TEST_NOW=$now" "$@"
}
children=("$root" "$root/.gradle" "$root/.gradle/caches" "$root/Downloads" "$root/AppData/Local")
for cpus in ${CPUS:-1 16}; do
  mask=0-$((cpus - 1))
  run taskset -c "$mask" "$invoke" scan_storage | sed -E 's/"scan_duration_ms":[0-9]+/"scan_duration_ms":0/' >"$out/scan-$cpus.json"
  i=0
  for c in "${children[@]}"; do
    i=$((i + 1))
    run taskset -c "$mask" "$invoke" get_item_children "{\"path\":\"$c\"}" >"$out/children-$i-$cpus.json"
  done
  run taskset -c "$mask" "$invoke" detect_duplicates >"$out/duplicates-$cpus.json"
done
md5sum "$out"/*.json
