// Records as the native side serialises them (snake_case keys).

export type SafetyLevel = 'Safe' | 'Review' | 'Archive' | 'Protected';

export interface ScanItem {
  path: string;
  name: string;
  size_bytes: number;
  category: string;
  subcategory: string;
  safety: SafetyLevel | string;
  safety_score: number;
  last_accessed_days: number | null;
  description: string;
  impact: string;
  recovery_method?: string;
  verdict?: string;
  verdict_reason?: string;
  owner: string;
  file_count: number;
  largest_files?: string[];
  depends_on: string[];
  clean_command: string;
  recommendation: string;
  action_label: string;
  risk_level: string;
  time_to_rebuild: string;
  side_effects: string;
  why_here?: string;
  reasoning?: string[];
  evidence: string[];
  confidence: number;
  why_recommended: string;
  what_if_wrong: string;
}

export interface CategoryGroup {
  name: string;
  size_bytes: number;
  items: ScanItem[];
}

export interface ScanResult {
  total_bytes: number;
  used_bytes: number;
  free_bytes: number;
  safe_recovery_bytes: number;
  review_recovery_bytes: number;
  archive_recovery_bytes: number;
  categories: CategoryGroup[];
  items: ScanItem[];
  scan_duration_ms: number;
  health_score: number;
  health_grade: string;
  health_factors: string[];
}

export interface VaultItem {
  id: number;
  original_path: string;
  vault_path: string;
  name: string;
  size_bytes: number;
  moved_at: string;
  expires_at: string;
  category: string;
}

export interface ArchiveCandidate {
  path: string;
  name: string;
  size_bytes: number;
  last_opened_days: number;
  project_type: string;
  status: string;
}

export interface StorageForecast {
  daily_growth_bytes: number;
  weekly_growth_bytes: number;
  days_until_full: number | null;
  total_cleaned_bytes: number;
  total_cleaned_count: number;
  [key: string]: unknown;
}

export interface LargeFile {
  path: string;
  name: string;
  size_bytes: number;
  last_accessed_days: number;
  file_type: string;
}
