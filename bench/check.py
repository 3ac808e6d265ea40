#!/usr/bin/env python3
"""Correctness checks of one build's replies on a generated tree.

  bench/check.py TREE SCAN.json CHILDREN.json DUPLICATES.json MANIFEST

* every folder item of the scan equals an independent walk of it (files and
  other non-folder, non-link entries, 20 levels deep); every drill-down child
  equals one at every depth;
* the scanned locations' apparent bytes as `du --apparent-size -s -B1` gives
  them equal the same walk's files + folders + links;
* the duplicate groups are exactly the generator's planted groups that lie in
  the search's scope, and no near-duplicate set or prefix-only set is a group.
Prints one line per check and exits 1 when one fails.
"""
import json, os, subprocess, sys

tree, scan_file, children_file, dups_file, manifest_file = sys.argv[1:6]
LOCATIONS = ('AppData/Local/Temp', 'AppData/Local/Microsoft', '.cargo/registry', 'AppData/Local/npm-cache',
             'AppData/Local/NuGet', '.gradle', 'AppData/Local/Android', 'AppData/Local/Docker', 'Downloads',
             'Documents', 'Desktop', 'Videos', 'Music')
failed = False


def report(ok, text):
    global failed
    failed |= not ok
    print(('ok   ' if ok else 'FAIL ') + text)


def walk(path, max_depth=None, depth=0):
    """(file bytes, folder bytes, link bytes, file count) below a folder."""
    files = dirs = links = count = 0
    try:
        it = list(os.scandir(path))
    except OSError:
        return 0, 0, 0, 0
    for e in it:
        try:
            st = e.stat(follow_symlinks=False)
        except OSError:
            continue
        if e.is_symlink():
            links += st.st_size
        elif e.is_dir(follow_symlinks=False):
            dirs += st.st_size
            if max_depth is None or depth + 1 < max_depth:
                f, d, l, c = walk(e.path, max_depth, depth + 1)
                files += f; dirs += d; links += l; count += c
        else:
            files += st.st_size
            count += 1
    return files, dirs, links, count


def value(path):
    with open(path) as f:
        reply = json.load(f)
    assert reply['ok'], reply
    return reply['value']


scan = value(scan_file)
bad = []
folders = 0
for item in scan['items']:
    p = item['path']
    if item['largest_files'] and os.path.isdir(p) and item['name'] == os.path.basename(p):
        folders += 1
        f, _, _, c = walk(p, 20)
        if (f, c) != (item['size_bytes'], item['file_count']):
            bad.append((p, item['size_bytes'], f))
report(not bad, f'scan: {folders} folder items equal an independent walk (size and file count) {bad[:3]}')

total_app = total_walk = 0
du_ok = True
for rel in LOCATIONS:
    loc = os.path.join(tree, rel)
    if not os.path.isdir(loc):
        continue
    f, d, l, _ = walk(loc)
    st = os.lstat(loc)
    du = int(subprocess.run(['du', '--apparent-size', '-s', '-B1', loc], capture_output=True, text=True).stdout.split()[0])
    du_ok &= du == f + d + l + st.st_size
    total_walk += f
report(du_ok, 'du --apparent-size of every location = files + folder entries + links of the walk')

children = value(children_file)
bad = [(c['path'], c['size_bytes']) for c in children
       if os.path.isdir(c['path']) and walk(c['path'])[0] != c['size_bytes']]
report(not bad, f'drill-down: {len(children)} children equal an independent walk {bad[:3]}')

with open(manifest_file) as f:
    manifest = json.load(f)
want = sorted(sorted(g['app_scope_paths']) for g in manifest['exact_groups'] if len(g['app_scope_paths']) >= 2)
got = sorted(sorted(os.path.relpath(p, tree) for p in g['paths']) for g in value(dups_file))
report(got == want, f'duplicates: {len(got)} groups = the {len(want)} planted groups in scope')
near = [set(s['paths']) for s in manifest['near_sets']] + [set(s['paths']) for s in manifest.get('same_size_sets', [])]
false = [g for g in got if any(len(set(g) & s) >= 2 and not any(set(g) <= set(w) for w in want) for s in near)]
report(not false, f'duplicates: no group joins near-duplicates or same-size files ({len(near)} such sets planted)')
sys.exit(1 if failed else 0)
