// One safe figure and one set of facts behind every screen's words: the
// strip, the badges, the advisor, the greeting and the plan say what the
// one-click set and the free share say.
import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { answerQuestion } from '../ask';
import { quickCleanSet } from '../dashboard';
import { removeItemFromResults } from '../items';
import { fake } from '../test/fakeBridge';
import { makeItem, makeResult, realisticHome } from '../test/fixtures';
import type { ScanResult } from '../types';
import { Dashboard } from './Dashboard';
import { StorageAdvisorPanel, StorageExplorer } from './Explorer';
import { SingleMoveDialog } from './MoveDialogs';

vi.mock('../bridge', () => import('../test/fakeBridge'));

const none = () => undefined;
const text = (selector: string) => document.querySelector(selector)?.textContent ?? null;
const REGENERATES =
  'Quorvane verified this data regenerates automatically, contains no personal files, and has no active dependencies. Cleaning reclaims space with zero permanent loss.';

function dashboard(result: ScanResult) {
  render(<Dashboard result={result} onShowWhy={none} onMoveToVault={none} onQuickClean={none} />);
}
const repaired = (r: ScanResult) => quickCleanSet(r).reduce<ScanResult>((acc, item) => removeItemFromResults(acc, item)!, r);

beforeEach(() => fake.reset());

describe('the green strip "Things you can clean today"', () => {
  it('counts what "Safely reclaim" and the Safe tile count: no application, no download', () => {
    dashboard(realisticHome());
    expect(text('.rec-main-text')).toBe('Safely reclaim 3.8 GB');
    expect(text('.space-cleanable-size')).toBe('3.8 GB');
  });

  it('is gone once nothing is safe, beside "SAFE 0 B"', () => {
    dashboard(repaired(realisticHome()));
    expect(text('.recovery-item.safe .recovery-value')).toBe('0 B');
    expect(document.querySelector('.space-cleanable')).toBeNull();
  });
});

describe('a badge that invites a removal', () => {
  const home = realisticHome();
  const badgeOf = (name: string) => {
    const row = [...document.querySelectorAll('.explorer-item')].find((r) => r.querySelector('.item-name')?.textContent === name);
    return row?.querySelector('.safety-badge')?.textContent;
  };
  it('stands only where the one-click set takes the item', () => {
    render(<StorageExplorer result={home} children={[]} childrenLoading={false} onMoveToVault={none} onBatchClean={none} onDrillDown={none} />);
    expect(badgeOf('_cacache')).toBe('Safe to Remove');
    for (const app of ['Adobe', 'Common Files', 'Steam']) expect(badgeOf(app)).toBe('Installed App');
    for (const download of ['family-trip-2025-4K.mkv', 'ubuntu-24.04.1-desktop-amd64.iso']) expect(badgeOf(download)).toBe('Review First');
    // The explorer's batch takes no application either.
    expect(text('.batch-clean-count')).toBe('7 items safe to clean');
  });
});

describe("an installed application's advisor", () => {
  const app = makeItem({
    name: 'Common Files',
    path: '/Program Files/Common Files',
    category: 'Applications',
    owner: 'Common Files',
    safety_score: 8,
    action_label: 'Remove',
    evidence: ['✓ Not opened in 420 days', '✓ Can be re-downloaded anytime'],
    why_recommended: REGENERATES,
  });
  it('claims no verification and says what the move dialog says of it', () => {
    render(<StorageAdvisorPanel item={app} onClose={none} onMoveToVault={none} />);
    expect(screen.queryByText(/verified/)).toBeNull();
    expect(text('.why-recommended-text')).toBe("This is an installed application — it won't run until you restore it");
    expect(text('.recommendation-badge .rec-text')).toBe('Review First');
    expect(text('.detail-action-btn-context')).not.toMatch(/🟢/);
  });

  it('and a verified text still stands for a verified cache', () => {
    render(<StorageAdvisorPanel item={makeItem({ name: 'cache', owner: 'npm', evidence: ['✓ Regenerates automatically'], why_recommended: REGENERATES })} onClose={none} onMoveToVault={none} />);
    expect(text('.why-recommended-text')).toBe(REGENERATES);
  });

  it('is never in the one-click set, also where only its path says it is one', () => {
    const inside = makeItem({ name: 'bin', path: '/Program Files/Tool/bin', category: 'Developer', owner: 'Tool' });
    expect(quickCleanSet(makeResult([inside]))).toEqual([]);
  });
});

describe('no greeting or narrative calls the storage fine beside a low free share', () => {
  it.each([
    ['A', 12],
    ['A+', 15],
    ['B', 7],
  ])('grade %s at %s percent free', (grade, free) => {
    const home = repaired(realisticHome());
    dashboard({ ...home, health_grade: grade, free_bytes: (home.total_bytes * free) / 100 });
    expect(text('.greeting-text')).toMatch(/needs attention\.$/);
    expect(text('.greeting-summary')).not.toContain('well-maintained');
    expect(text('.health-narrative')).not.toMatch(/great shape|good shape|No action needed|enough free space/);
    expect(text('.health-narrative')).toContain(`${free}%`);
  });

  it('nor does an answer about slowness', () => {
    const home = realisticHome();
    const slow = (free: number) => answerQuestion('Why is it slow?', { ...home, free_bytes: (home.total_bytes * free) / 100 });
    expect(slow(15)).toMatch(/^Your storage is getting low \(15% free\)/);
    expect(slow(40)).toMatch(/^Your storage looks okay \(40% free\)/);
  });

  it('but a grade A with room says so', () => {
    const home = repaired(realisticHome());
    dashboard({ ...home, free_bytes: home.total_bytes * 0.4 });
    expect(text('.greeting-text')).toMatch(/is healthy\.$/);
    expect(text('.health-narrative')).toMatch(/great shape/);
  });
});

describe("the plan's archive step names what Smart Archive offers", () => {
  const old = makeItem({ name: 'old-site', safety: 'Archive', recommendation: 'Archive', category: 'Documents' });
  const r = makeResult([old, makeItem({ name: 'tax', safety: 'Archive', recommendation: 'Archive', category: 'Documents' })]);
  const project = { path: '/home/u/proj', name: 'proj', size_bytes: 1, last_opened_days: 400, project_type: 'Node', status: 'Inactive' };
  const lines = (projects: (typeof project)[] | null) => answerQuestion('What would you do if this were your computer?', r, projects).split('\n');

  it('sends nothing to an external drive when its search found no project', () => {
    expect(lines([]).join('\n')).not.toContain('external drive');
    expect(lines([])).toContain('4. Leave everything untouched — active apps and personal files stay.');
  });
  it('counts the projects the search found, under its own number 3', () => {
    expect(lines([project])).toContain("3. Archive 1 old project to an external drive — they're yours, but inactive.");
    expect(lines([project, { ...project, path: '/home/u/p2' }])).toContain("3. Archive 2 old projects to an external drive — they're yours, but inactive.");
  });
  it('before a search points to where the old items are listed', () => {
    expect(lines(null).slice(2, 4)).toEqual([
      "3. Review 2 old items marked Archive in the Explorer — they're yours, but inactive.",
      '4. Leave everything else untouched — active apps and personal files stay.',
    ]);
  });
});

describe("the dialog beside Docker's own data", () => {
  it('does not say that no application stops working while the engine may use it', () => {
    const disk = makeItem({
      name: 'wsl',
      path: '/home/u/AppData/Local/Docker/wsl',
      category: 'Docker',
      owner: 'Docker Desktop',
      verdict_reason: 'Docker is running but nothing is active — no containers, no important volumes. This is all just cached layers taking up space.',
    });
    render(<SingleMoveDialog item={disk} retentionDays={14} onCancel={none} onConfirm={none} />);
    expect(screen.queryByText('No applications will stop working')).toBeNull();
    expect(screen.getByText("This is Docker's own data — Docker's containers won't run until you restore it")).toBeTruthy();
    expect(screen.queryByText('Would I do this on my own computer?', { exact: false })).toBeNull();
    fireEvent.click(screen.getByText('Cancel'));
  });
});
