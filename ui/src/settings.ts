export interface AppSettings {
  defaultRetentionDays: number;
  minSizeThresholdMB: number;
  autoScanOnLaunch: boolean;
  showProtectedItems: boolean;
  archiveVerification: boolean;
}

export const defaultSettings: AppSettings = {
  defaultRetentionDays: 14,
  minSizeThresholdMB: 1,
  autoScanOnLaunch: false,
  showProtectedItems: true,
  archiveVerification: true,
};

export const SETTINGS_KEY = 'quorvane-settings';
export const ONBOARDED_KEY = 'quorvane-onboarded';

export const retentionChoices = [7, 14, 30];
export const thresholdChoices = [1, 5, 10, 50, 100];
const switchKeys = ['autoScanOnLaunch', 'showProtectedItems', 'archiveVerification'] as const;

const oneOf = (v: unknown, choices: number[]): v is number => typeof v === 'number' && choices.includes(v);

/**
 * The stored settings, read key by key: a key that is missing or holds the
 * wrong kind of value (a number outside the screen's choices included) keeps
 * its default, so a damaged entry can never send a retention the vault
 * refuses or that the Settings screen cannot show.
 */
export function parseSettings(text: string | null): AppSettings {
  const settings: AppSettings = { ...defaultSettings };
  if (!text) return settings;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return settings;
  }
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return settings;
  const s = stored as Record<string, unknown>;
  if (oneOf(s.defaultRetentionDays, retentionChoices)) settings.defaultRetentionDays = s.defaultRetentionDays;
  if (oneOf(s.minSizeThresholdMB, thresholdChoices)) settings.minSizeThresholdMB = s.minSizeThresholdMB;
  for (const k of switchKeys) if (typeof s[k] === 'boolean') settings[k] = s[k] as boolean;
  return settings;
}

export function loadSettings(): AppSettings {
  try {
    return parseSettings(window.localStorage.getItem(SETTINGS_KEY));
  } catch {
    return { ...defaultSettings };
  }
}

/** All five keys, in their fixed order. Throws the storage's failure text. */
export function storeSettings(settings: AppSettings): void {
  const ordered: AppSettings = {
    defaultRetentionDays: settings.defaultRetentionDays,
    minSizeThresholdMB: settings.minSizeThresholdMB,
    autoScanOnLaunch: settings.autoScanOnLaunch,
    showProtectedItems: settings.showProtectedItems,
    archiveVerification: settings.archiveVerification,
  };
  window.localStorage.setItem(SETTINGS_KEY, JSON.stringify(ordered));
}

export function readOnboarded(): boolean {
  try {
    return window.localStorage.getItem(ONBOARDED_KEY) === 'true';
  } catch {
    return false;
  }
}

export function storeOnboarded(): void {
  try {
    window.localStorage.setItem(ONBOARDED_KEY, 'true');
  } catch (err) {
    console.error('Failed to store the welcome flag:', err);
  }
}
