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
