import type { ScanItem, ScanResult } from './types';

function lastComponent(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return cut >= 0 ? trimmed.slice(cut + 1) : trimmed;
}

/**
 * A group of small files carries its scan location's folder as its path and
 * a label such as "Videos (12 .mp4 files)" as its name. Handing that path to
 * the vault would move the whole location, so such an item is never offered
 * for a move. Every other item is named after the last part of its path.
 */
export function isGroupItem(item: ScanItem): boolean {
  return item.name !== lastComponent(item.path);
}

/**
 * Whether the item is one file rather than a folder: the scan counts a file
 * as one file with no largest files inside it, while a folder lists the
 * largest files it holds (its only one included).
 */
export function isFileItem(item: ScanItem): boolean {
  return !isGroupItem(item) && item.file_count === 1 && (item.largest_files?.length ?? 0) === 0;
}

/** Whether the page may offer to move this item into the vault. */
export function canMove(item: ScanItem): boolean {
  return !isGroupItem(item) && item.safety !== 'Protected' && item.path !== '';
}

/** Key for lists: paths repeat (small-file groups), so the index is part of it. */
export function itemKey(item: ScanItem, index: number): string {
  return `${index}:${item.path}:${item.name}`;
}

/** Paths repeat among groups of small files; path and name together tell items apart. */
export function sameItem(a: ScanItem, b: ScanItem): boolean {
  return a === b || (a.path === b.path && a.name === b.name);
}

/** Whether `path` lies inside the folder `folder` (not the folder itself). */
export function isInside(path: string, folder: string): boolean {
  const base = folder.replace(/[\\/]+$/, '');
  return base !== '' && path.length > base.length + 1 && path.startsWith(base) && (path[base.length] === '/' || path[base.length] === '\\');
}

/**
 * The scan result after `moved` went into the vault. Only that item goes:
 * groups of small files that share its path stay, and the sizes shown never
 * go below zero. A folder of the result that held it (a child moved from the
 * drill-down, or an item listed inside another) loses what was moved, and so
 * do its category and its level's total. The drive's used and free bytes stay as the scan read them:
 * the vault lies on the same disk, so a move frees nothing there, and the
 * page has no new reading to put in their place.
 */
export function removeItemFromResults(result: ScanResult | null, moved: ScanItem): ScanResult | null {
  if (!result) return result;
  const removed = result.items.find((i) => sameItem(i, moved));
  const gone = removed ?? moved;
  const size = gone.size_bytes;
  const holds = (i: ScanItem) => !isGroupItem(i) && isInside(gone.path, i.path);
  const holders = result.items.filter(holds);
  if (!removed && holders.length === 0) return result;
  // A category holds copies of the list's items, not the same records.
  const now = (i: ScanItem) =>
    holds(i) ? { ...i, size_bytes: Math.max(0, i.size_bytes - size), file_count: Math.max(0, i.file_count - gone.file_count) } : i;
  const keep = (i: ScanItem) => !removed || !sameItem(i, removed);
  const categories = result.categories
    .map((c) => {
      const items = c.items.filter(keep).map(now);
      return { ...c, items, size_bytes: items.reduce((s, i) => s + i.size_bytes, 0) };
    })
    .filter((c) => c.items.length > 0);
  const taken = (level: string) =>
    (removed?.safety === level ? size : 0) +
    holders.filter((h) => h.safety === level).reduce((s, h) => s + Math.min(size, h.size_bytes), 0);
  return {
    ...result,
    items: result.items.filter(keep).map(now),
    categories,
    safe_recovery_bytes: Math.max(0, result.safe_recovery_bytes - taken('Safe')),
    review_recovery_bytes: Math.max(0, result.review_recovery_bytes - taken('Review')),
    archive_recovery_bytes: Math.max(0, result.archive_recovery_bytes - taken('Archive')),
  };
}

/** Owners the first classification stage names when an item is the user's own. */
const OWN_FILE_OWNERS = ['You', 'You (Downloads)'];
/** Folders whose own rules judge what is in them as the user's files. */
const PERSONAL_FOLDERS: Record<string, string> = { Music: 'Music / Apple Music' };

/**
 * Whether the item holds the user's own files: the first stage names the user
 * as its owner (Documents, Desktop, Downloads and the Trash), or the Music
 * folder's rule judged it. A confirmation must never call such an item free
 * of personal files.
 */
export function holdsOwnFiles(item: ScanItem): boolean {
  return OWN_FILE_OWNERS.includes(item.owner) || PERSONAL_FOLDERS[item.category] === item.owner;
}

/**
 * Whether the item is an installed application: an entry of the scan's
 * applications locations (the rule of installed applications judged it), or
 * an app bundle under /Applications, wherever it was listed.
 */
export function isInstalledApp(item: ScanItem): boolean {
  return item.category === 'Applications' || item.path.startsWith('/Applications');
}

/**
 * Program folders, at the root of a drive or a user's own ("AppData\Local\Programs"),
 * in either separator: whatever lies inside one is part of an installed application.
 */
const PROGRAM_FOLDER = /^(?:[A-Za-z]:)?[\\/]Program Files(?: \(x86\))?[\\/]|[\\/]AppData[\\/]Local[\\/]Programs[\\/]/i;

/**
 * Whether moving the item stops an installed application: it is one, or it
 * lies inside one's folder (a drilled child such as its bin folder).
 */
export function belongsToInstalledApp(item: ScanItem): boolean {
  return isInstalledApp(item) || PROGRAM_FOLDER.test(item.path);
}

/**
 * Whether the item is the container engine's own data (its disk image among
 * it) and the engine may be using it: anything but an engine that did not
 * answer at all. Its containers stop while the data is in the vault.
 */
export function engineInUse(item: ScanItem): boolean {
  const engine = item.category === 'Docker' || item.owner === 'Docker Desktop';
  return engine && !(item.verdict_reason ?? '').startsWith('Docker did not answer');
}

/** Whether the scan verified the item as regenerating data with no personal files in it. */
export function verifiedRegenerating(item: ScanItem): boolean {
  return item.safety === 'Safe' && item.recommendation === 'Clean' && !holdsOwnFiles(item);
}
