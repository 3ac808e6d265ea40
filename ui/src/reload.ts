// What the page keeps for the time after the shell loads it anew (after its
// web process hung or crashed): the last scan result, in the session's own
// storage. A new run of the program starts with an empty session, so only a
// reload of this run shows the result again.
//
// The storage holds about five million characters. A result as the native
// side sends it carries every item twice (in its list and in its category)
// and repeats the rules' texts and every key in each item: about 1,600 items
// fill it. It is kept in a compact form instead: each distinct item once,
// the list and the categories as numbers of items, each item's values in the
// order of one list of keys, and each distinct text once, by number.
import type { ScanItem, ScanResult } from './types';

const LAST_RESULT_KEY = 'quorvane-last-scan';
const FORM = 2;

export type ReloadReason = 'stopped' | 'crashed' | 'restarted';

// A value in an item's row: a text is its number in the table of texts, a
// number is written as text, a key the item lacks is -1; anything else
// (which no item holds today) is kept whole as { v }.
type Cell = number | string | null | Cell[] | { v: unknown };

interface Kept {
  form: typeof FORM;
  texts: string[];
  keys: string[];
  rows: Cell[][];
  list: number[];
  categories: Record<string, unknown>[];
  rest: Record<string, unknown>;
}

// Whether two items hold the same values (texts, numbers, lists of them);
// anything else counts as different, which costs room, never a value.
function sameValues(a: ScanItem, b: ScanItem): boolean {
  const x = a as unknown as Record<string, unknown>;
  const y = b as unknown as Record<string, unknown>;
  const keys = Object.keys(x);
  if (keys.length !== Object.keys(y).length) return false;
  return keys.every((k) => {
    const u = x[k];
    const v = y[k];
    if (u === v) return k in y;
    return Array.isArray(u) && Array.isArray(v) && u.length === v.length && u.every((e, i) => e === v[i]);
  });
}

function compact(result: ScanResult): Kept {
  const texts: string[] = [];
  const textNumber = new Map<string, number>();
  const keys: string[] = [];
  const keyNumber = new Map<string, number>();
  const rows: Cell[][] = [];
  const rowOf = new Map<ScanItem, number>();
  const rowByName = new Map<string, number>();
  const listed: ScanItem[] = [];

  const cell = (value: unknown): Cell => {
    if (typeof value === 'string') {
      let k = textNumber.get(value);
      if (k === undefined) {
        k = texts.push(value) - 1;
        textNumber.set(value, k);
      }
      return k;
    }
    if (typeof value === 'number' && Number.isFinite(value)) return String(value);
    if (value === null) return null;
    if (Array.isArray(value)) return value.map(cell);
    return { v: value };
  };
  const encode = (item: ScanItem): number => {
    const record = item as unknown as Record<string, unknown>;
    for (const key of Object.keys(record)) {
      if (!keyNumber.has(key)) keyNumber.set(key, keys.push(key) - 1);
    }
    const cells = keys.map((key) => (record[key] !== undefined ? cell(record[key]) : -1));
    // Rows made before a key was first met are shorter: the missing end reads as absent.
    while (cells.length > 0 && cells[cells.length - 1] === -1) cells.pop();
    const k = rows.push(cells) - 1;
    rowOf.set(item, k);
    listed.push(item);
    return k;
  };
  const named = (item: ScanItem) => `${item.path}\u0000${item.name}`;
  // The list's own items; a category's copy of one of them is found by its
  // path and name and taken when it is the same in every value.
  const row = (item: ScanItem): number => {
    const known = rowOf.get(item);
    if (known !== undefined) return known;
    const twin = rowByName.get(named(item));
    if (twin !== undefined && sameValues(listed[twin], item)) return twin;
    const k = encode(item);
    if (twin === undefined) rowByName.set(named(item), k);
    return k;
  };

  const { items, categories, ...rest } = result;
  const list = items.map(row);
  const groups = categories.map((c) => ({ ...c, items: c.items.map(row) }));
  return { form: FORM, texts, keys, rows, list, categories: groups, rest };
}

function expand(kept: Kept): ScanResult | null {
  const { texts, keys, rows } = kept;
  if (![texts, keys, rows, kept.list, kept.categories].every(Array.isArray) || !kept.rest || typeof kept.rest !== 'object') {
    return null;
  }
  const value = (c: Cell): unknown => {
    if (typeof c === 'number') {
      if (!(c in texts)) throw new Error('no such text');
      return texts[c];
    }
    if (typeof c === 'string') return Number(c);
    if (c === null) return null;
    if (Array.isArray(c)) return c.map(value);
    return c.v;
  };
  const items = rows.map((cells) => {
    const item: Record<string, unknown> = {};
    cells.forEach((c, k) => {
      if (k >= keys.length) throw new Error('no such key');
      if (c !== -1) item[keys[k]] = value(c);
    });
    return item as unknown as ScanItem;
  });
  const at = (k: unknown): ScanItem => {
    if (typeof k !== 'number' || !(k in items)) throw new Error('no such item');
    return items[k];
  };
  return {
    ...(kept.rest as Omit<ScanResult, 'items' | 'categories'>),
    items: kept.list.map(at),
    categories: kept.categories.map((c) => ({ ...(c as Omit<ScanResult['categories'][number], 'items'>), items: (c.items as unknown[]).map(at) })),
  };
}

/** Keeps `result` for a reload; false when it could not be kept (then no older one stays either). */
export function storeLastResult(result: ScanResult | null): boolean {
  try {
    if (result === null) {
      window.sessionStorage.removeItem(LAST_RESULT_KEY);
      return true;
    }
    window.sessionStorage.setItem(LAST_RESULT_KEY, JSON.stringify(compact(result)));
    return true;
  } catch {
    // Too big for the storage, or no storage: an older result must not come
    // back in its place.
    try {
      window.sessionStorage.removeItem(LAST_RESULT_KEY);
    } catch {
      // Nothing kept, nothing to remove.
    }
    return false;
  }
}

/** The result kept by this session, or null. */
export function readLastResult(): ScanResult | null {
  try {
    const text = window.sessionStorage.getItem(LAST_RESULT_KEY);
    if (!text) return null;
    const kept = JSON.parse(text) as Kept;
    if (!kept || typeof kept !== 'object' || kept.form !== FORM) return null;
    return expand(kept);
  } catch {
    return null;
  }
}

/** Why the shell loaded this page anew (its address says so), or null for a first load. */
export function reloadReason(): ReloadReason | null {
  try {
    const why = new URLSearchParams(window.location.search).get('reloaded');
    return why === 'stopped' || why === 'crashed' || why === 'restarted' ? why : null;
  } catch {
    return null;
  }
}

/** What the page says after a reload, given whether the last result is shown again. */
export function reloadNotice(reason: ReloadReason | null, restored: boolean): string | null {
  if (reason === null) return null;
  const what =
    reason === 'stopped'
      ? 'The page stopped responding and was reloaded.'
      : reason === 'crashed'
        ? 'The page crashed and was reloaded.'
        : 'The page was restarted.';
  return restored
    ? `${what} Your last scan result is shown again; rescan to bring it up to date.`
    : `${what} No scan result was kept from before it: a new scan is needed to show your storage.`;
}
