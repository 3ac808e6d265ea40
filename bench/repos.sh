#!/usr/bin/env bash
# The drill-down of folders that hold git repositories, beside gdu on the
# same folders, beside the same drill with no git to run (the measuring walk
# and the classification alone), and beside git's own time: the commands the
# check runs in each repository, run by a shell one repository after another.
#
#   bench/repos.sh [HOME_200K]        HOME_200K: a home made by gen-tree.py
#
# Makes once, with git, under $BENCH_DIR (default /tmp/qv-bench):
#   repos/Developer/r00..r49   50 repositories: sources in a few folders, two
#                              commits, an ignored 2 MiB build output; every
#                              fifth with an uncommitted edit, every seventh
#                              pushed to a bare remote outside the home
#   big/Developer/big          one repository of 100,000 files in 1,000 folders
# and drills, in paired rounds (each round runs every job once, in an order
# that rotates from round to round):
#   repos/Developer            each child is a repository
#   repos                      one child holding the 50 repositories
#   big                        one child holding the big repository
#   HOME_200K and HOME_200K/Developer, when given
# Environment: RUNS=5, ONLY="kids one big home dev" (the folders to drill; the
# repositories are made only when drilled), BENCH_DIR, RESULTS (default
# $BENCH_DIR/results-repos), QUORVANE_INVOKE, BASE_INVOKE (an older
# build, run in the same rounds).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/qv-bench}
runs=${RUNS:-5}
invoke=${QUORVANE_INVOKE:-$repo/build-release/quorvane-invoke}
home200=${1:-}
for tool in git gdu /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$invoke" ] || { echo "missing: $invoke (see bench/README.md)" >&2; exit 2; }

bin=$work/bin
nogit=$work/bin-nogit
"$repo/bench/fake-tools.sh" "$bin"
mkdir -p "$nogit"
cp -f "$bin"/* "$nogit"/
gitenv=(env GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_AUTHOR_NAME=b GIT_AUTHOR_EMAIL=b@example.org
        GIT_COMMITTER_NAME=b GIT_COMMITTER_EMAIL=b@example.org GIT_AUTHOR_DATE=2026-01-01T00:00:00Z
        GIT_COMMITTER_DATE=2026-01-01T00:00:00Z)
g() { "${gitenv[@]}" git "$@"; }

make_repos() {
  local root=$work/repos/Developer remotes=$work/remotes
  rm -rf "$work/repos" "$remotes"
  mkdir -p "$root" "$remotes"
  for i in $(seq -w 0 49); do
    local r=$root/r$i
    mkdir -p "$r/src/core" "$r/src/ui" "$r/tests" "$r/docs" "$r/build"
    for d in src/core src/ui tests docs; do
      for k in $(seq 1 $((20 + 10#$i * 3))); do
        printf 'item %s %s %s\n%0300d\n' "$i" "$d" "$k" 0 >"$r/$d/f$k.txt"
      done
    done
    printf 'build/\n' >"$r/.gitignore"
    truncate -s 2M "$r/build/out.bin"
    g -C "$r" init -q -b main
    g -C "$r" add -A
    g -C "$r" commit -q -m first
    printf 'more\n' >>"$r/docs/f1.txt"
    g -C "$r" commit -q -am second
    if [ $((10#$i % 7)) = 0 ]; then
      g clone -q --bare "$r" "$remotes/r$i.git"
      g -C "$r" remote add origin "$remotes/r$i.git"
      g -C "$r" fetch -q origin
      g -C "$r" branch -q -u origin/main main
    fi
    if [ $((10#$i % 5)) = 0 ]; then printf 'edit\n' >>"$r/src/core/f1.txt"; fi
  done
}

make_big() {
  local r=$work/big/Developer/big
  rm -rf "$work/big"
  mkdir -p "$r"
  python3 - "$r" <<'EOF'
import os, sys
root = sys.argv[1]
for d in range(1000):
    sub = os.path.join(root, 'pkg%03d' % (d // 50), 'mod%04d' % d)
    os.makedirs(sub)
    for f in range(100):
        with open(os.path.join(sub, 'f%03d.c' % f), 'w') as out:
            out.write('/* %d %d */\nint f%d_%d(void) { return %d; }\n' % (d, f, d, f, f))
EOF
  truncate -s 2M "$r/pkg000/blob.bin"
  g -C "$r" init -q -b main
  g -C "$r" add -A
  g -C "$r" commit -q -m first
}

[ -f "$work/repos.done" ] || { echo "making 50 repositories ..." >&2; make_repos; touch "$work/repos.done"; }
[ -f "$work/big.done" ] || { echo "making a repository of 100,000 files ..." >&2; make_big; touch "$work/big.done"; }

out=$work/results-repos
rm -rf "$out"
mkdir -p "$out"
ratio_median() {  # ratio_median A B: median over the rounds of A/B
  paste -d' ' <(cut -d' ' -f1 "$out/$1") <(cut -d' ' -f1 "$out/$2") | awk '$2 > 0 { print $1 / $2 }' | sort -g |
    awk '{a[NR]=$1} END { if (NR) printf "%.2f", a[int((NR+1)/2)]; else print "-" }'
}
median() { cut -d' ' -f1 "$out/$1" | sort -g | awk '{a[NR]=$1} END { if (NR) print a[int((NR+1)/2)]; else print "-" }'; }
timed() {
  local name=$1
  shift
  /usr/bin/time -o "$out/.t" -f "%e %M" "$@" >/dev/null 2>&1 || true
  tail -1 "$out/.t" >>"$out/$name"
}

# git's own time: what the check asks of git in every repository below
# FOLDER, as the drill asks them: the repositories below each child one
# after another, in walk order, up to the first that shows changes (the
# check stops there), the children one after another. The repositories are
# listed once, before the rounds, into FOLDER's list file.
git_alone() {
  local list=$1 child r
  while IFS= read -r child; do
    while IFS= read -r -d '' r; do
      r=${r%/.git}
      (
        cd "$r"
        export GIT_OPTIONAL_LOCKS=0 GIT_CEILING_DIRECTORIES=${r%/*}
        c=(-c core.fsmonitor=false -c core.hooksPath=/dev/null -c core.pager=cat -c gc.auto=0
           -c safe.bareRepository=explicit -c core.ignoreStat=false -c core.ignoreCase=false)
        git "${c[@]}" rev-parse --absolute-git-dir --show-toplevel || exit 0
        git "${c[@]}" config --list --show-scope --includes -z || exit 0
        [ -z "$(git "${c[@]}" status --porcelain --untracked-files=normal --ignore-submodules=dirty)" ] || exit 1
        git "${c[@]}" ls-files -v -z
        git "${c[@]}" ls-tree -r -d -z --full-tree HEAD
        git "${c[@]}" worktree list --porcelain -z
        git "${c[@]}" remote -v
        git "${c[@]}" for-each-ref '--format=%(refname)%00%(upstream)%00%(upstream:track)%00%(upstream:remotename)' refs/heads refs/stash
        git "${c[@]}" rev-list -n 1 --all --not --remotes
      ) >/dev/null 2>&1 || break
    done <"$child"
  done <"$list"
}
list_repositories() {  # list_repositories FOLDER NAME: per child, its repositories in walk order
  local folder=$1 name=$2 child k=0
  : >"$out/$name.children"
  for child in "$folder"/* "$folder"/.[!.]*; do
    [ -d "$child" ] && [ ! -L "$child" ] || continue
    k=$((k + 1))
    find "$child" -name .git -prune -print0 >"$out/$name.child$k"
    echo "$out/$name.child$k" >>"$out/$name.children"
  done
}
export -f git_alone
declare -A folders=([kids]=$work/repos/Developer [one]=$work/repos [big]=$work/big)
if [ -n "$home200" ]; then folders[home]=$home200; folders[dev]=$home200/Developer; fi
jobs=()
for f in "${!folders[@]}"; do
  case " ${ONLY:-kids one big home dev} " in *" $f "*) ;; *) unset "folders[$f]"; continue ;; esac
  path=${folders[$f]}
  list_repositories "$path" "$f"
  case $f in home | dev) hm=$home200 ;; *) hm=$work ;; esac
  eval "job_${f}_ours() { timed ${f}_ours env HOME='$hm' PATH='$bin:/usr/bin:/bin' '$invoke' get_item_children '{\"path\":\"$path\"}'; }"
  eval "job_${f}_walk() { timed ${f}_walk env HOME='$hm' PATH='$nogit' '$invoke' get_item_children '{\"path\":\"$path\"}'; }"
  eval "job_${f}_git() { timed ${f}_git bash -c 'git_alone \"\$1\"' sh '$out/$f.children'; }"
  eval "job_${f}_gdu() { timed ${f}_gdu gdu -n -p '$path'; }"
  jobs+=("${f}_ours" "${f}_walk" "${f}_git" "${f}_gdu")
  if [ -n "${BASE_INVOKE:-}" ]; then
    eval "job_${f}_base() { timed ${f}_base env HOME='$hm' PATH='$bin:/usr/bin:/bin' '$BASE_INVOKE' get_item_children '{\"path\":\"$path\"}'; }"
    jobs+=("${f}_base")
  fi
done

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
n=${#jobs[@]}
for r in $(seq 0 $((runs - 1))); do
  for i in $(seq 0 $((n - 1))); do "job_${jobs[$(((r + i) % n))]}"; done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "load average before / after: $load_before / $load_after on $(nproc) cores; $runs paired rounds"
echo
echo "| folder | ours s | base s | walk alone s | git alone s | gdu s | ours ÷ gdu | base ÷ gdu | ours ÷ (walk + git) |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for f in kids one big home dev; do
  [ -n "${folders[$f]:-}" ] || continue
  # walk + git, round by round
  paste -d' ' "$out/${f}_walk" "$out/${f}_git" | awk '{ print $1 + $3 }' >"$out/${f}_sum"
  base_med=- base_ratio=-
  if [ -n "${BASE_INVOKE:-}" ]; then base_med=$(median "${f}_base"); base_ratio=$(ratio_median "${f}_base" "${f}_gdu"); fi
  echo "| ${folders[$f]#"$work"/} | $(median "${f}_ours") | $base_med | $(median "${f}_walk") | $(median "${f}_git") | $(median "${f}_gdu") | $(ratio_median "${f}_ours" "${f}_gdu") | $base_ratio | $(ratio_median "${f}_ours" "${f}_sum") |"
done
