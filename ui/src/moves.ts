// The moves the page has sent to the vault and not yet seen answered, kept in
// the session's storage: when the shell loads the page anew in the middle of
// one (its web process crashed), the answer is lost with the old page, but the
// vault itself knows what reached it.
import type { ScanItem, VaultItem } from './types';

const MOVES_KEY = 'quorvane-moves-under-way';

export interface MoveRun {
  id: string;
  /** When the run began (ms since the epoch): vault entries from before it are older moves. */
  started: number;
  batch: boolean;
  total: number;
  /** How many of the run's items the page saw reach the vault. */
  moved: number;
  /** The items not yet answered, by path and name. */
  pending: { path: string; name: string }[];
}

function read(): MoveRun[] {
  try {
    const runs = JSON.parse(window.sessionStorage.getItem(MOVES_KEY) ?? '[]');
    return Array.isArray(runs) ? runs : [];
  } catch {
    return [];
  }
}

function write(runs: MoveRun[]): void {
  try {
    if (runs.length === 0) window.sessionStorage.removeItem(MOVES_KEY);
    else window.sessionStorage.setItem(MOVES_KEY, JSON.stringify(runs));
  } catch {
    // Without the storage a reload cannot tell how far a move got; the move itself goes on.
  }
}

let counter = 0;

/** Notes a run of moves before its first call; returns its id. */
export function beginRun(items: ScanItem[], batch: boolean): string {
  counter += 1;
  const id = `${Date.now()}-${counter}`;
  const run: MoveRun = { id, started: Date.now(), batch, total: items.length, moved: 0, pending: items.map(({ path, name }) => ({ path, name })) };
  write([...read(), run]);
  return id;
}

/** One item of the run was answered: moved or not, it is no longer in doubt. */
export function settleItem(id: string, item: ScanItem, moved: boolean): void {
  write(
    read().map((r) => {
      if (r.id !== id) return r;
      const k = r.pending.findIndex((p) => p.path === item.path && p.name === item.name);
      if (k < 0) return r;
      return { ...r, moved: r.moved + (moved ? 1 : 0), pending: r.pending.filter((_, i) => i !== k) };
    }),
  );
}

export function endRun(id: string): void {
  write(read().filter((r) => r.id !== id));
}

/** The runs a page loaded anew inherits; taken once. */
export function takeRuns(): MoveRun[] {
  const runs = read();
  write([]);
  return runs.filter((r) => r.pending.length > 0);
}

const trimmed = (p: string) => p.replace(/[\\/]+$/, '');

/**
 * What of the interrupted runs reached the vault, by the vault's own list: an
 * entry for the item's path recorded since its run began. Returns those
 * entries by the item's path, and one sentence for the user.
 */
export function reconcileRuns(runs: MoveRun[], vault: VaultItem[]): { arrived: Map<string, VaultItem>; text: string } {
  const arrived = new Map<string, VaultItem>();
  const lines: string[] = [];
  for (const run of runs) {
    let found = 0;
    for (const p of run.pending) {
      const there = vault.find((v) => trimmed(v.original_path) === trimmed(p.path) && Date.parse(v.moved_at) >= run.started - 1000);
      if (there) {
        arrived.set(p.path, there);
        found += 1;
      }
    }
    const reached = run.moved + found;
    if (run.batch) {
      lines.push(`A batch clean was cut off: ${reached} of ${run.total} items reached the Recovery Vault, the others were not moved.`);
    } else {
      const name = run.pending[0]?.name ?? '';
      lines.push(found > 0 ? `"${name}" reached the Recovery Vault before the reload.` : `"${name}" was not moved to the Recovery Vault.`);
    }
  }
  return { arrived, text: lines.join(' ') };
}
