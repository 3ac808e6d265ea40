// What the page keeps for the time after the shell loads it anew (after its
// web process hung or crashed): the last scan result, in the session's own
// storage. A new run of the program starts with an empty session, so only a
// reload of this run shows the result again.
import type { ScanResult } from './types';

const LAST_RESULT_KEY = 'quorvane-last-scan';

export type ReloadReason = 'stopped' | 'crashed' | 'restarted';

/** Keeps `result` for a reload; false when it could not be kept (then no older one stays either). */
export function storeLastResult(result: ScanResult | null): boolean {
  try {
    if (result === null) {
      window.sessionStorage.removeItem(LAST_RESULT_KEY);
      return true;
    }
    window.sessionStorage.setItem(LAST_RESULT_KEY, JSON.stringify(result));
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
    const value = JSON.parse(text) as ScanResult;
    if (!value || typeof value !== 'object' || !Array.isArray(value.items) || !Array.isArray(value.categories)) {
      return null;
    }
    return value;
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
