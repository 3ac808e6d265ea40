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
  /** How many were answered: a run moves its items in order, one after another. */
  done: number;
}

type Named = { path: string; name: string };

// The runs are kept small, rewritten at each answer; a run's items are
// written once, apart, so a long batch costs no more per item than a short one.
const itemsKey = (id: string) => `${MOVES_KEY}:${id}`;

function read<T>(key: string): T[] {
  try {
    const list = JSON.parse(window.sessionStorage.getItem(key) ?? '[]');
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

function write(key: string, list: unknown[]): void {
  try {
    if (list.length === 0) window.sessionStorage.removeItem(key);
    else window.sessionStorage.setItem(key, JSON.stringify(list));
  } catch {
    // Without the storage a reload cannot tell how far a move got; the move itself goes on.
  }
}

let counter = 0;

/** Notes a run of moves before its first call; returns its id. */
export function beginRun(items: ScanItem[], batch: boolean): string {
  counter += 1;
  const id = `${Date.now()}-${counter}`;
  write(itemsKey(id), items.map(({ path, name }) => ({ path, name })));
  write(MOVES_KEY, [...read<MoveRun>(MOVES_KEY), { id, started: Date.now(), batch, total: items.length, moved: 0, done: 0 }]);
  return id;
}

/** The run's next item was answered: moved or not, it is no longer in doubt. */
export function settleItem(id: string, moved: boolean): void {
  write(
    MOVES_KEY,
    read<MoveRun>(MOVES_KEY).map((r) => (r.id === id ? { ...r, done: r.done + 1, moved: r.moved + (moved ? 1 : 0) } : r)),
  );
}

export function endRun(id: string): void {
  write(itemsKey(id), []);
  write(MOVES_KEY, read<MoveRun>(MOVES_KEY).filter((r) => r.id !== id));
}

/** The runs a page loaded anew inherits, each with its items not yet answered; taken once. */
export function takeRuns(): (MoveRun & { pending: Named[] })[] {
  const runs = read<MoveRun>(MOVES_KEY).map((r) => ({ ...r, pending: read<Named>(itemsKey(r.id)).slice(r.done) }));
  for (const r of runs) write(itemsKey(r.id), []);
  write(MOVES_KEY, []);
  return runs.filter((r) => r.pending.length > 0);
}

const trimmed = (p: string) => p.replace(/[\\/]+$/, '');

/**
 * What of the interrupted runs reached the vault, by the vault's own list: an
 * entry for the item's path recorded since its run began. Returns those
 * entries by the item's path, and one sentence for the user.
 */
export function reconcileRuns(runs: (MoveRun & { pending: Named[] })[], vault: VaultItem[]): { arrived: Map<string, VaultItem>; text: string } {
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

/** The item of each interrupted run that was sent and not yet answered: a run sends one move at a time. */
export function inFlight(runs: (MoveRun & { pending: Named[] })[]): Named[] {
  return runs.flatMap((r) => r.pending.slice(0, 1));
}

/**
 * What is known of the interrupted runs before the vault answers: how many
 * items each saw arrive, the one on its way, and the rest never sent. The
 * vault answers only once the move on its way has ended.
 */
export function cutOffNow(runs: (MoveRun & { pending: Named[] })[]): string {
  return runs
    .map((run) => {
      const name = run.pending[0]?.name ?? '';
      if (!run.batch) return `"${name}" was on its way to the Recovery Vault when the page reloaded; it shows as moving until the vault answers.`;
      const rest = run.pending.length > 1 ? ', and the others were not moved' : '';
      return `A batch clean was cut off: ${run.moved} of ${run.total} items had reached the Recovery Vault, "${name}" was on its way there${rest}.`;
    })
    .join(' ');
}
