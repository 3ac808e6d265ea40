const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** Base-1024 size text: "0 B", "1.5 KB", "150 GB". */
export function formatBytes(bytes: number): string {
  if (bytes === 0) return '0 B';
  if (!Number.isFinite(bytes) || bytes < 0) return '0 B';
  // Below one byte there is no smaller unit to show; values of 1024 TB and
  // more stay in TB.
  const index = Math.max(0, Math.min(UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024))));
  let scaled = bytes / Math.pow(1024, index);
  // Floating-point logs can land one unit low at exact powers (1024^5 etc.).
  let unit = index;
  if (scaled >= 1024 && unit < UNITS.length - 1) {
    scaled /= 1024;
    unit += 1;
  }
  const text = scaled >= 100 ? Math.round(scaled).toString() : scaled.toFixed(1);
  return `${text} ${UNITS[unit]}`;
}

/**
 * Free share of the drive in whole percent, halves up, computed as free
 * divided by total, times 100. Null when the drive's size is unknown.
 */
export function freePercent(free: number, total: number): number | null {
  if (!(total > 0)) return null;
  return Math.round((free / total) * 100);
}

/**
 * A count as the page's texts write it: the figure as it stands and the
 * plural noun, also for one ("1 items", "1234 items").
 */
export function countOf(n: number, noun: string): string {
  return `${n} ${noun}s`;
}

// The locale's way of writing numbers, made once: making it reads the
// locale's data, which took longer than the rest of opening the advisor.
let grouping: Intl.NumberFormat | null = null;
const numbers = () => (grouping ??= new Intl.NumberFormat());

/** Reads the locale's number data ahead of the first count, while the page is idle. */
export function prepareCounts(): void {
  numbers();
}

/** The advisor's file count, grouped in thousands by the locale: "12,345 files". */
export function fileCountText(n: number): string {
  return `${numbers().format(n)} files`;
}
