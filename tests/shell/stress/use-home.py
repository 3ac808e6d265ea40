#!/usr/bin/env python3
"""use-home.py INVOKE HOME ARCHIVE: gives the home made by make-home.py the traces of a week of use
before the stress test opens the window: a health log of two thousand Live Pulse samples (as the
program stores them), a vault with moves into it and restores out of it, and a project archived to the
folder ARCHIVE. INVOKE is quorvane-invoke, which runs each command as the program would."""
import json, os, random, sqlite3, subprocess, sys, time

invoke_program, home, archive = sys.argv[1:4]
env = dict(os.environ, HOME=home)


def invoke(cmd, args=None):
    argv = [invoke_program, cmd] + ([json.dumps(args)] if args is not None else [])
    out = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=120).stdout
    lines = out.strip().splitlines()
    return json.loads(lines[-1]) if lines else {'ok': False, 'error': 'no reply'}


def health_log():
    path = os.path.join(home, '.local/share/com.quorvane.app/healthlog.db')
    os.makedirs(os.path.dirname(path), exist_ok=True)
    db = sqlite3.connect(path)
    db.executescript('''
        CREATE TABLE IF NOT EXISTS health_snapshots (
            id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp INTEGER NOT NULL, cpu_percent REAL NOT NULL,
            memory_percent REAL NOT NULL, disk_free_bytes INTEGER NOT NULL, disk_used_bytes INTEGER NOT NULL,
            temperature_celsius REAL, top_process TEXT NOT NULL, top_process_cpu REAL NOT NULL,
            overall_state TEXT NOT NULL);''')
    r = random.Random(7)
    now = int(time.time())
    rows = []
    for i in range(2000):
        cpu = r.uniform(3, 95)
        state = 'Calm' if cpu < 40 else 'Busy' if cpu < 75 else 'Working hard'
        rows.append((now - 7 * 86400 + i * 300, cpu, r.uniform(35, 92), 57 * 2**30 - i * 2**20, 419 * 2**30 + i * 2**20,
                     None, r.choice(['chrome.exe', 'Code.exe', 'node.exe', 'Teams.exe', 'MsMpEng.exe']), cpu / 2, state))
    db.executemany('INSERT INTO health_snapshots (timestamp, cpu_percent, memory_percent, disk_free_bytes, '
                   'disk_used_bytes, temperature_celsius, top_process, top_process_cpu, overall_state) '
                   'VALUES (?,?,?,?,?,?,?,?,?)', rows)
    db.commit()
    db.close()


def vault_and_archive():
    invoke('init_vault')
    scan = invoke('scan_storage')
    items = scan.get('value', {}).get('items', []) if scan.get('ok') else []
    safe = [i for i in items if i['safety'] == 'Safe' and i.get('file_count', 0) > 0][:6]
    moved = restored = 0
    for n, item in enumerate(safe):
        r = invoke('vault_move', {'path': item['path'], 'retentionDays': 14, 'category': item['category']})
        if not r.get('ok'):
            continue
        moved += 1
        if n % 2 == 1 and invoke('vault_restore', {'id': r['value']['id']}).get('ok'):
            restored += 1
    candidates = invoke('find_archive_candidates').get('value') or []
    archived = 0
    if candidates:
        os.makedirs(archive, exist_ok=True)
        archived = int(bool(invoke('archive_project', {'sourcePath': candidates[0]['path'],
                                                       'destinationDir': archive}).get('ok')))
    print(f'health log: 2000 samples; vault: {moved} moved, {restored} restored; archived: {archived}')


health_log()
vault_and_archive()
