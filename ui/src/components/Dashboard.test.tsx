// Every sentence of the dashboard that calls bytes safe to clean names the
// bytes of the one-click set, before a repair and after it.
import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { quickCleanSet } from '../dashboard';
import { removeItemFromResults } from '../items';
import { fake } from '../test/fakeBridge';
import { realisticHome } from '../test/fixtures';
import type { ScanResult } from '../types';
import { Dashboard } from './Dashboard';

vi.mock('../bridge', () => import('../test/fakeBridge'));

const none = () => undefined;
const text = (selector: string) => document.querySelector(selector)?.textContent ?? null;
const tile = (kind: string) => text(`.recovery-item.${kind} .recovery-value`);

function show(result: ScanResult) {
  render(<Dashboard result={result} onShowWhy={none} onMoveToVault={none} onQuickClean={none} />);
  fireEvent.click(screen.getByText('🧠 Explain My Mac'));
}

beforeEach(() => fake.reset());

// The same home with room to spare: the narratives speak of the safe figure, not of a low share.
const roomy = (): ScanResult => {
  const r = realisticHome();
  return { ...r, free_bytes: r.total_bytes * 0.3 };
};

describe('the safe-to-clean figure of a home whose Safe level holds old downloads', () => {
  it('is the one-click set in the banner, the Safe tile and both narratives', () => {
    show(roomy());
    expect(text('.rec-main-text')).toBe('Safely reclaim 3.8 GB');
    expect(tile('safe')).toBe('3.8 GB');
    expect(text('.health-narrative')).toContain("There's 3.8 GB of safe-to-clean data that accumulated from developer tools and caches.");
    expect(text('.explain-content')).toContain('The good news is that 3.8 GB appears immediately recoverable without affecting your work.');
    // The downloads and applications the one-click set leaves out need a review; the tiles still add up.
    expect([tile('review'), tile('archive'), tile('total')]).toEqual(['24.2 GB', '1.5 GB', '29.5 GB']);
  });

  it('is gone from every sentence once the repair moved the one-click set', () => {
    const before = roomy();
    const after = quickCleanSet(before).reduce<ScanResult>((r, item) => removeItemFromResults(r, item)!, before);
    show(after);
    expect(document.querySelector('.recommendation-banner')).toBeNull();
    expect(tile('safe')).toBe('0 B');
    expect(text('.health-narrative')).toBe('Your computer is in great shape. Storage is well-managed with minimal cleanable data. No action needed right now.');
    // Nothing safe is left: no "good news" of 0 B, no advice to clean caches.
    expect(text('.explain-content')).not.toMatch(/good news|If this were my computer/);
    expect(text('.explain-content')).toContain('Nothing appears safe to clean in one click right now');
    expect([tile('review'), tile('total')]).toEqual(['24.2 GB', '25.7 GB']);
  });
});

describe('the dashboard of a home with nothing safe to clean', () => {
  it.each([
    ['C', 15],
    ['F', 3],
  ])('at grade %s with %s percent free neither calls the storage well-maintained nor advises cleaning safe items', (grade, free) => {
    const own = realisticHome();
    const after = quickCleanSet(own).reduce<ScanResult>((r, item) => removeItemFromResults(r, item)!, own);
    show({ ...after, health_grade: grade, free_bytes: (after.total_bytes * free) / 100 });
    expect(text('.greeting-text')).toMatch(/needs attention\.$/);
    expect(text('.greeting-summary')).not.toContain('well-maintained');
    expect(text('.greeting-summary')).toBe('Nothing is safe to clean in one click. Review your largest items to make room.');
    expect(text('.health-narrative')).not.toMatch(/cleaning safe items|Developer caches/);
  });
});
