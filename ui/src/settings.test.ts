import { describe, expect, it } from 'vitest';
import { defaultSettings, parseSettings, storeSettings } from './settings';

describe('stored settings', () => {
  it.each([
    ['nothing stored', null, defaultSettings],
    ['not JSON', '{oops', defaultSettings],
    ['not an object', '[1,2]', defaultSettings],
    ['one key', '{"defaultRetentionDays":7}', { ...defaultSettings, defaultRetentionDays: 7 }],
    ['wrong kinds', '{"defaultRetentionDays":"7","autoScanOnLaunch":1,"showProtectedItems":false}', { ...defaultSettings, showProtectedItems: false }],
    ['a retention outside the choices', '{"defaultRetentionDays":21,"minSizeThresholdMB":50}', { ...defaultSettings, minSizeThresholdMB: 50 }],
  ])('%s', (_, text, expected) => {
    expect(parseSettings(text)).toEqual(expected);
  });

  it('writes all five keys in their order', () => {
    storeSettings({ archiveVerification: true, showProtectedItems: true, autoScanOnLaunch: false, minSizeThresholdMB: 1, defaultRetentionDays: 14 });
    expect(window.localStorage.getItem('quorvane-settings')).toBe(
      '{"defaultRetentionDays":14,"minSizeThresholdMB":1,"autoScanOnLaunch":false,"showProtectedItems":true,"archiveVerification":true}',
    );
  });
});
