#!/usr/bin/env python3
"""scan_storage of one or more builds beside the floor, paired and rotating.

    bench/scan_pair.py HOME ROUNDS INVOKE [INVOKE ...] floor:QUORVANE_FLOOR

Every round runs each command once, in an order that rotates from round to
round; the wall time of each run is read with a fine clock (GNU time's 10 ms
steps are too coarse for the 200k home). Prints each command's median and
the median [min-max] of its per-round ratio to the floor. HOME is a tree of
the shared generator; the fake Windows tools are looked for in BENCH_BIN
(default /tmp/qv-bench/bin, made by bench/fake-tools.sh).
"""
import os
import statistics
import subprocess
import sys
import time

root, rounds, cmds = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
bin_dir = os.environ.get("BENCH_BIN", "/tmp/qv-bench/bin")
env = dict(os.environ, HOME=root, PATH=bin_dir + ":/usr/bin:/bin")
LOCATIONS = ("AppData/Local/Temp AppData/Local/Microsoft .cargo/registry AppData/Local/npm-cache AppData/Local/NuGet "
             ".gradle AppData/Local/Android AppData/Local/Docker Downloads Documents Desktop Videos Music").split()
locs = [os.path.join(root, l) for l in LOCATIONS if os.path.isdir(os.path.join(root, l))]


def argv(c):
    return [c[6:]] + locs if c.startswith("floor:") else [c, "scan_storage"]


times = {c: [] for c in cmds}
for r in range(rounds):
    k = r % len(cmds)
    for c in cmds[k:] + cmds[:k]:
        start = time.perf_counter()
        subprocess.run(argv(c), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times[c].append(time.perf_counter() - start)
floors = [c for c in cmds if c.startswith("floor:")]
for c in cmds:
    line = f"{c:60s} median {statistics.median(times[c]) * 1000:7.1f} ms"
    if floors and c not in floors:
        ratios = [a / b for a, b in zip(times[c], times[floors[0]])]
        line += f"  / floor {statistics.median(ratios):.2f} [{min(ratios):.2f}-{max(ratios):.2f}]"
    print(line)
print("load average", " ".join(open("/proc/loadavg").read().split()[:3]))
