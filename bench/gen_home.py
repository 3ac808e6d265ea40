#!/usr/bin/env python3
"""Seeded home-like folder tree for the storage-scan benchmark (used when the
shared generator is not beside the repository).

The same --seed and --files give the same paths, sizes and times. Small files
are written in full; files from 64 KiB on are sparse (a real first block, then
a hole), so a million files fit in a few GiB.
"""
import argparse
import os
import random

KiB = 1024
MiB = 1024 * KiB

# (relative folder, share of the files, typical size, extensions)
AREAS = [
    ('AppData/Local/Temp', 0.05, 40 * KiB, ['tmp', 'log', 'dat', 'etl']),
    ('AppData/Local/Microsoft', 0.04, 30 * KiB, ['dat', 'db', 'json', 'log']),
    ('AppData/Local/npm-cache/_cacache', 0.04, 8 * KiB, ['']),
    ('AppData/Local/NuGet', 0.03, 60 * KiB, ['nupkg', 'xml', 'dll']),
    ('AppData/Local/Android', 0.03, 200 * KiB, ['img', 'jar', 'so', 'xml']),
    ('AppData/Local/Docker', 0.002, 50 * MiB, ['vhdx', 'tar']),
    ('.cargo/registry', 0.06, 10 * KiB, ['rs', 'toml', 'crate']),
    ('.gradle', 0.04, 20 * KiB, ['jar', 'bin', 'lock', 'pom']),
    ('Downloads', 0.02, 2 * MiB, ['zip', 'dmg', 'pdf', 'png', 'exe', 'msi', 'iso']),
    ('Documents', 0.05, 200 * KiB, ['pdf', 'docx', 'xlsx', 'txt', 'md', 'png']),
    ('Desktop', 0.01, 300 * KiB, ['png', 'jpg', 'txt', 'pdf']),
    ('Videos', 0.001, 300 * MiB, ['mp4', 'mkv', 'mov']),
    ('Music', 0.01, 5 * MiB, ['mp3', 'flac', 'm4a']),
    # Not scan locations, but in every developer's home.
    ('Developer', 0.45, 6 * KiB, ['js', 'ts', 'json', 'map', 'md', 'rs', 'py', 'o']),
    ('.cache', 0.087, 20 * KiB, ['bin', 'json', 'pack', '']),
]
WORDS = ('core util parser loader plugin config helper react node web http stream buffer json cli log test mock '
         'schema types babel lint path glob color string date time event async queue cache store state router '
         'server client socket crypto hash build bundle compile runtime lodash graph tree map list sort merge').split()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--files', type=int, default=200_000)
    ap.add_argument('--root', required=True)
    ap.add_argument('--seed', type=int, default=1)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    ref = 1796083200  # the moment the generated times count back from
    os.makedirs(a.root, exist_ok=False)
    made = 0
    total_share = sum(area[1] for area in AREAS)
    for i, (rel, share, typical, exts) in enumerate(AREAS):
        # The last area takes what rounding left, so the count is exact.
        n = a.files - made if i == len(AREAS) - 1 else max(1, int(a.files * share / total_share))
        base = os.path.join(a.root, rel)
        stack = [base]
        os.makedirs(base, exist_ok=True)
        left = n
        while left > 0:
            # A folder of a few to a few hundred files, nested up to 12 deep.
            parent = rng.choice(stack)
            depth = parent[len(a.root):].count('/')
            d = os.path.join(parent, rng.choice(WORDS) + '-' + str(rng.randrange(1000)))
            if depth < 12:
                stack.append(d)
            os.makedirs(d, exist_ok=True)
            for _ in range(min(left, int(rng.lognormvariate(3, 1)) + 1)):
                ext = rng.choice(exts)
                name = rng.choice(WORDS) + str(rng.randrange(100000)) + ('.' + ext if ext else '')
                size = max(0, int(rng.lognormvariate(0, 1.2) * typical))
                p = os.path.join(d, name)
                with open(p, 'wb') as f:
                    if size <= 64 * KiB:
                        f.write(rng.randbytes(size))
                    else:
                        f.write(rng.randbytes(4096))
                        f.truncate(size)
                age = rng.randrange(0, 900 * 86400)
                os.utime(p, (ref - age // 3, ref - age))
                left -= 1
                made += 1
    print(f'{made} files under {a.root}')


if __name__ == '__main__':
    main()
