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

describe('the safe-to-clean figure of a home whose Safe level holds old downloads', () => {
  it('is the one-click set in the banner, the Safe tile and both narratives', () => {
    show(realisticHome());
    expect(text('.rec-main-text')).toBe('Safely reclaim 3.8 GB');
    expect(tile('safe')).toBe('3.8 GB');
    expect(text('.health-narrative')).toContain("There's 3.8 GB of safe-to-clean data that accumulated from developer tools and caches.");
    expect(text('.explain-content')).toContain('The good news is that 3.8 GB appears immediately recoverable without affecting your work.');
    // The downloads and applications the one-click set leaves out need a review; the tiles still add up.
    expect([tile('review'), tile('archive'), tile('total')]).toEqual(['24.2 GB', '1.5 GB', '29.5 GB']);
  });

  it('is gone from every sentence once the repair moved the one-click set', () => {
    const before = realisticHome();
    const after = quickCleanSet(before).reduce<ScanResult>((r, item) => removeItemFromResults(r, item)!, before);
    show(after);
    expect(document.querySelector('.recommendation-banner')).toBeNull();
    expect(tile('safe')).toBe('0 B');
    expect(text('.health-narrative')).toBe('Your computer is in great shape. Storage is well-managed with minimal cleanable data. No action needed right now.');
    expect(text('.explain-content')).toContain('The good news is that 0 B appears immediately recoverable');
    expect([tile('review'), tile('total')]).toEqual(['24.2 GB', '25.7 GB']);
  });
});
