import type { ScanItem, ScanResult, StorageForecast } from '../types';

const GB = 1024 ** 3;

export function makeItem(over: Partial<ScanItem> & { name: string }): ScanItem {
  const path = over.path ?? `/home/u/${over.name}`;
  return {
    path,
    size_bytes: GB,
    category: 'Developer',
    subcategory: '',
    safety: 'Safe',
    safety_score: 9,
    last_accessed_days: 3,
    description: 'A cache.',
    impact: 'None.',
    owner: 'You',
    file_count: 10,
    depends_on: [],
    clean_command: '',
    recommendation: 'Clean',
    action_label: 'Clean Cache',
    risk_level: 'None',
    time_to_rebuild: 'Minutes',
    side_effects: 'None',
    confidence: 99,
    evidence: [],
    why_recommended: '',
    what_if_wrong: '',
    ...over,
  };
}

/** A result whose sums and categories follow from its items. */
export function makeResult(items: ScanItem[], over: Partial<ScanResult> = {}): ScanResult {
  const sum = (level: string) => items.filter((i) => i.safety === level).reduce((s, i) => s + i.size_bytes, 0);
  const byCat = new Map<string, ScanItem[]>();
  for (const i of items) byCat.set(i.category, [...(byCat.get(i.category) ?? []), i]);
  const categories = [...byCat].map(([name, list]) => ({
    name,
    items: list,
    size_bytes: list.reduce((s, i) => s + i.size_bytes, 0),
  }));
  return {
    total_bytes: 500 * GB,
    used_bytes: 300 * GB,
    free_bytes: 200 * GB,
    safe_recovery_bytes: sum('Safe'),
    review_recovery_bytes: sum('Review'),
    archive_recovery_bytes: sum('Archive'),
    categories,
    items: [...items].sort((a, b) => b.size_bytes - a.size_bytes),
    scan_duration_ms: 12400,
    health_score: 90,
    health_grade: 'A',
    health_factors: [],
    ...over,
  };
}

export { GB };

/** A forecast of a drive that neither grows nor shrinks, nothing cleaned yet; `over` changes what a test is about. */
export function makeForecast(over: Partial<StorageForecast> = {}): StorageForecast {
  return {
    daily_growth_bytes: 0,
    weekly_growth_bytes: 0,
    days_until_full: null,
    total_cleaned_bytes: 0,
    total_cleaned_count: 0,
    ...over,
  };
}

const MB = 1024 ** 2;

/**
 * A Windows developer's home as the scan reports it: seven caches make the
 * one-click set (3.8 GB), while the Safe level also holds old downloads the
 * user never opened again and applications not opened in months, which no
 * one-click clean takes. Free space is 15 % of the drive, grade A.
 */
export function realisticHome(): ScanResult {
  const cache = (name: string, path: string, size: number, category: string, subcategory: string, owner: string) =>
    makeItem({ name, path, size_bytes: size, category, subcategory, owner, safety_score: 9, description: `${name} — cache` });
  const download = (name: string, size: number) =>
    makeItem({
      name,
      path: `/home/dev/Downloads/${name}`,
      size_bytes: size,
      category: 'Downloads',
      subcategory: 'Downloads',
      owner: 'You (Downloads)',
      file_count: 1,
      last_accessed_days: 160,
      description: `${name} — downloaded file`,
      recommendation: 'Review First',
      action_label: 'Remove',
      risk_level: 'Medium',
    });
  const app = (name: string, folder: string, size: number) =>
    makeItem({
      name,
      path: `${folder}/${name}`,
      size_bytes: size,
      category: 'Applications',
      subcategory: folder === '/Program Files' ? 'Programs' : 'Programs x86',
      owner: name,
      safety_score: 8,
      last_accessed_days: 420,
      description: `${name} — installed application`,
      action_label: 'Remove',
      risk_level: 'Low',
    });
  const items = [
    cache('_cacache', '/home/dev/AppData/Local/npm-cache/_cacache', 1300 * MB, 'Developer', 'npm Cache', 'npm'),
    cache('caches', '/home/dev/.gradle/caches', 900 * MB, 'Developer', 'Gradle Cache', 'Gradle / Android Studio'),
    cache('wrapper', '/home/dev/.gradle/wrapper', 420 * MB, 'Developer', 'Gradle Cache', 'Gradle / Android Studio'),
    cache('cache', '/home/dev/.cargo/registry/cache', 560 * MB, 'Developer', 'Cargo Registry', 'Cargo'),
    cache('chrome_installer', '/home/dev/AppData/Local/Temp/chrome_installer', 310 * MB, 'System Data', 'Local Cache', 'chrome_installer'),
    cache('3f9c1e', '/Windows/SoftwareDistribution/Download/3f9c1e', 210 * MB, 'System Data', 'Windows Update Cache', 'Windows Update'),
    cache('a81d02', '/Windows/SoftwareDistribution/Download/a81d02', 190 * MB, 'System Data', 'Windows Update Cache', 'Windows Update'),
    download('family-trip-2025-4K.mkv', 6 * GB + 420 * MB),
    download('ubuntu-24.04.1-desktop-amd64.iso', 5 * GB + 900 * MB),
    download('screen-recording-2025-03-02.mp4', 4 * GB + 300 * MB),
    download('Tax_Return_2025.pdf', 4 * MB),
    app('Adobe', '/Program Files', 1100 * MB),
    app('Common Files', '/Program Files', 300 * MB),
    app('VideoLAN', '/Program Files', 180 * MB),
    app('Steam', '/Program Files (x86)', 800 * MB),
    app('Dropbox', '/Program Files (x86)', 210 * MB),
    makeItem({
      name: 'Microsoft Office',
      path: '/Program Files/Microsoft Office',
      size_bytes: 3200 * MB,
      category: 'Applications',
      owner: 'Microsoft Office',
      safety: 'Review',
      safety_score: 6,
      recommendation: 'Review First',
      action_label: 'Review',
      risk_level: 'Medium',
      confidence: 70,
    }),
    makeItem({ name: 'thesis', path: '/home/dev/Documents/thesis', size_bytes: 2 * GB, category: 'Documents', owner: 'You', safety: 'Review', safety_score: 2, recommendation: 'Review First', action_label: 'Review', risk_level: 'High', confidence: 90 }),
    makeItem({ name: 'old-site', path: '/home/dev/Documents/old-site', size_bytes: 1500 * MB, category: 'Documents', owner: 'You', safety: 'Archive', safety_score: 6, recommendation: 'Archive', action_label: 'Archive Project', risk_level: 'Low', confidence: 85 }),
  ];
  const total = 476 * GB;
  const free = Math.round(total * 0.15);
  return makeResult(items, { total_bytes: total, free_bytes: free, used_bytes: total - free, health_score: 90, health_grade: 'A' });
}
