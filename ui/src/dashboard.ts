import { formatBytes, freePercent } from './format';
import { belongsToInstalledApp, canMove, holdsOwnFiles } from './items';
import type { CategoryGroup, ScanItem, ScanResult } from './types';

export const categoryPalette = ['#ef4444', '#f59e0b', '#10b981', '#3b82f6', '#8b5cf6', '#ec4899', '#14b8a6', '#f97316'];

export const categoryLabels: Record<string, string> = {
  'System Data': 'System & app caches',
  Applications: "Applications you've installed",
  Docker: 'Docker containers & images',
  Developer: 'Developer tool caches',
  'Virtual Machines': 'Virtual machines',
  Messages: 'Messages & attachments',
  Mail: 'Email & attachments',
  Music: 'Music & audio',
  Movies: 'Videos & screen recordings',
  Downloads: 'Downloaded files',
  Documents: 'Your documents',
  Desktop: 'Desktop files',
  Trash: 'Trash (ready to empty)',
};

export function categoryLabel(name: string): string {
  return Object.prototype.hasOwnProperty.call(categoryLabels, name) ? categoryLabels[name] : name;
}

export function greetingForHour(hour: number = new Date().getHours()): string {
  if (hour < 12) return 'Good morning';
  if (hour < 17) return 'Good afternoon';
  return 'Good evening';
}

export function deviceWord(platform: string = typeof navigator !== 'undefined' ? navigator.platform ?? '' : ''): string {
  const p = platform.toLowerCase();
  if (p.includes('mac')) return 'Mac';
  if (p.includes('win')) return 'PC';
  return 'computer';
}

/**
 * Whether the free share is one the page calls low elsewhere (Ask's "getting
 * low", the health factor's "Below recommended 20% free space"): no word of
 * the dashboard then calls the storage fine, whatever the grade.
 */
export function freeShareLow(r: Pick<ScanResult, 'free_bytes' | 'total_bytes'>): boolean {
  const p = freePercent(r.free_bytes, r.total_bytes);
  return p !== null && p < 20;
}

/** What the greeting says of the computer, its verb included: "is healthy", "needs attention". */
export function stateWord(grade: string, lowFree = false): string {
  if (lowFree) return 'needs attention';
  if (grade === 'A' || grade === 'A+') return 'is healthy';
  if (grade === 'B') return 'is in good shape';
  return 'needs attention';
}

export function gradeClass(grade: string): string {
  return `grade-${grade.toLowerCase().replace('+', 'plus')}`;
}

export function riskWordForConfidence(confidence: number): string {
  if (confidence >= 95) return 'None';
  if (confidence >= 85) return 'Very Low';
  if (confidence >= 70) return 'Low';
  if (confidence >= 50) return 'Medium';
  return 'High';
}

export function categoriesBySize(categories: CategoryGroup[]): CategoryGroup[] {
  return [...categories].sort((a, b) => b.size_bytes - a.size_bytes);
}

export function totalRecoverable(r: ScanResult): number {
  return r.safe_recovery_bytes + r.review_recovery_bytes + r.archive_recovery_bytes;
}

/**
 * The one-click set's test: what a one-click clean may take. Groups of small
 * files, applications and what lies inside one's folder are never among them.
 * Every badge or strip that invites a removal holds to it.
 */
export function inOneClickSet(i: ScanItem): boolean {
  return i.confidence >= 95 && !belongsToInstalledApp(i) && i.recommendation === 'Clean' && canMove(i);
}

/** Items a one-click clean may take. */
export function quickCleanSet(r: ScanResult): ScanItem[] {
  return r.items.filter(inOneClickSet);
}

/**
 * The bytes every sentence calls safe to clean: those of the one-click set,
 * so the words and "Safely reclaim" agree before a repair and after it. The
 * Safe level also holds what the one-click set leaves out (old downloads,
 * applications not opened in months): the user reviews those first.
 */
export function safeToCleanBytes(r: ScanResult): number {
  return sumBytes(quickCleanSet(r));
}

/**
 * The recoverable totals by advice: Safe is the one-click set, Review what
 * is left of the Safe and Review levels, so the tiles add up to the total.
 */
export function recoveryTiles(r: ScanResult): { safe: number; review: number; archive: number; total: number } {
  const quick = quickCleanSet(r);
  const safe = sumBytes(quick);
  const quickOfLevels = sumBytes(quick.filter((i) => i.safety === 'Safe' || i.safety === 'Review'));
  const review = Math.max(0, r.safe_recovery_bytes + r.review_recovery_bytes - quickOfLevels);
  return { safe, review, archive: r.archive_recovery_bytes, total: totalRecoverable(r) };
}

/**
 * Whether a one-click clean of the item carries risk: advice riskier than
 * "Low", or the user's own files that the scan did not judge safe (the Trash
 * holds files the user already threw away).
 */
export function isRiskyCleanup(item: ScanItem): boolean {
  return !['None', 'Low'].includes(item.risk_level) || (holdsOwnFiles(item) && item.safety !== 'Safe');
}

/** The greeting's summary of the quick-clean set; "no risky cleanups" only when none is. */
export function quickCleanSummary(quick: ScanItem[], longEstimate: string, grade = 'A', lowFree = false): string {
  if (quick.length === 0) {
    // "Well-maintained" only beside a grade and a free share that say so.
    return stateWord(grade, lowFree) === 'needs attention'
      ? 'Nothing is safe to clean in one click. Review your largest items to make room.'
      : 'Your storage is well-maintained. No immediate action needed.';
  }
  const risky = quick.filter(isRiskyCleanup).length;
  const bytes = formatBytes(quick.reduce((s, i) => s + i.size_bytes, 0));
  if (risky === 0) return `You have ${bytes} that can be safely reclaimed in under ${longEstimate}. No risky cleanups detected.`;
  const review = risky === 1 ? '1 of these items needs' : `${risky} of these items need`;
  return `You have ${bytes} that can be reclaimed in under ${longEstimate}. ${review} a review before cleaning.`;
}

/** The banner's confidence: that of the least certain item it would clean. */
export function quickCleanConfidence(quick: ScanItem[]): number {
  return quick.reduce((low, i) => Math.min(low, i.confidence), 99);
}

export function compareOpportunities(a: ScanItem, b: ScanItem): number {
  const d = b.confidence - a.confidence;
  if (d > 5 || d < -5) return d;
  return b.size_bytes - a.size_bytes;
}

export function todaysOpportunities(r: ScanResult): ScanItem[] {
  const excluded = ['Documents', 'Desktop'];
  const candidates = r.items.filter(
    (i) =>
      i.safety === 'Safe' &&
      i.confidence >= 80 &&
      !excluded.includes(i.category) &&
      !belongsToInstalledApp(i) &&
      (i.recommendation === 'Clean' || i.action_label === 'Clean Cache') &&
      canMove(i),
  );
  // Array.prototype.sort is stable.
  return candidates.sort(compareOpportunities).slice(0, 3);
}

/** The strip's "Things you can clean today": the one safe figure, nothing the one-click set leaves out. */
export function cleanableToday(r: ScanResult): number {
  return safeToCleanBytes(r);
}

export function sumBytes(items: ScanItem[]): number {
  return items.reduce((s, i) => s + i.size_bytes, 0);
}

export function opportunityName(item: ScanItem): string {
  if (item.subcategory !== '' && item.subcategory !== item.name) return `${item.name} (${item.subcategory})`;
  if (item.owner !== '' && item.owner !== 'You' && item.owner !== 'You (Downloads)') return `${item.name} — ${item.owner}`;
  return item.name;
}

export function timeEstimate(count: number): { short: string; long: string } {
  return count > 5 ? { short: '~2 minutes', long: '2 minutes' } : { short: '~30 seconds', long: '30 seconds' };
}

export function healthNarrative(r: ScanResult, device: string = deviceWord()): string {
  // A grade that leaves out a low free share reads as the grade the share gives.
  const lowShare = freePercent(r.free_bytes, r.total_bytes);
  const grade =
    lowShare !== null && lowShare < 20 && ['A+', 'A', 'B'].includes(r.health_grade) ? (lowShare < 10 ? 'C' : 'B') : r.health_grade;
  if (grade === 'A+' || grade === 'A') {
    const safe = safeToCleanBytes(r);
    if (safe > 1_000_000_000) {
      return `Your ${device} has enough free space for normal operation. There's ${formatBytes(safe)} of safe-to-clean data that accumulated from developer tools and caches. Cleaning it will improve performance and free space for future projects.`;
    }
    return `Your ${device} is in great shape. Storage is well-managed with minimal cleanable data. No action needed right now.`;
  }
  const percent = freePercent(r.free_bytes, r.total_bytes);
  if (percent === null) {
    return `Quorvane could not read the size of your ${device}'s drive, so its free space is unknown. Scan again once the drive can be measured.`;
  }
  // Cleaning safe items is advised only while there are some to clean.
  const safe = safeToCleanBytes(r) > 0;
  const review = 'Nothing is safe to clean in one click: review your largest items to make room.';
  if (grade === 'B') {
    const room = safe ? "Cleaning today's safe items will create room for future work." : review;
    if (percent >= 20) return `Your ${device} is in good shape with ${percent}% free storage. ${room}`;
    return `Your ${device} is healthy but you've dropped below the recommended 20% free storage (currently ${percent}%). ${room}`;
  }
  if (grade === 'C') {
    return `Your ${device} is running low on space (${percent}% free). ${
      safe
        ? 'Developer caches and old data are accumulating. We recommend cleaning safe items today to prevent performance issues.'
        : review
    }`;
  }
  return `Your ${device} is critically low on space (${percent}% free). This may cause slowdowns, failed updates, and app crashes. Immediate cleanup is recommended.`;
}

export function explainStorageNarrative(r: ScanResult, device: string = deviceWord()): string {
  const [first, second] = categoriesBySize(r.categories);
  const label = (c?: CategoryGroup) => (c ? categoryLabel(c.name) : 'other data');
  const size = (c?: CategoryGroup) => formatBytes(c ? c.size_bytes : 0);
  const safe = safeToCleanBytes(r);
  return `Your ${device} is using ${formatBytes(r.used_bytes)} of storage. The largest contributor is ${label(first)} (${size(first)}), followed by ${label(second)} (${size(second)}).${
    safe > 0
      ? ` The good news is that ${formatBytes(safe)} appears immediately recoverable without affecting your work. Most remaining storage belongs to active software and personal files that should be reviewed rather than removed. If this were my computer, I'd start by cleaning the developer caches — they rebuild automatically and free the most space with zero risk.`
      : ' Nothing appears safe to clean in one click right now: the storage belongs to active software and personal files that should be reviewed rather than removed.'
  }`;
}
