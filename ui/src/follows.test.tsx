// The page follows what happened: a drilled child's move, a failed or first
// call on the tool screens, a batch cut short by a reload, a move under way.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { fake } from './test/fakeBridge';
import { GB, makeForecast, makeItem, makeResult } from './test/fixtures';
import type { ScanResult } from './types';

vi.mock('./bridge', () => import('./test/fakeBridge'));

const videos = makeItem({ name: 'Videos', path: '/h/Videos', size_bytes: 12 * GB, category: 'Videos', owner: 'You', safety: 'Review', recommendation: 'Review First' });
const captures = makeItem({ name: 'Captures', path: '/h/Videos/Captures', size_bytes: 9 * GB, category: 'Videos', owner: 'You', safety: 'Review', recommendation: 'Review First' });
const cache = makeItem({ name: '_cacache', path: '/h/.npm/_cacache', size_bytes: 2 * GB, owner: 'npm' });

const vaultEntry = (a: Record<string, unknown>, id = 1) => ({
  id,
  original_path: a.path,
  vault_path: `/v/${id}`,
  name: String(a.path).split('/').pop(),
  size_bytes: GB,
  moved_at: '',
  expires_at: '',
  category: a.category,
});

function start(result: ScanResult) {
  fake.commands.scan_storage = () => result;
  window.localStorage.setItem('quorvane-onboarded', 'true');
  render(<App />);
  fireEvent.click(screen.getByText('Start Deep Scan'));
  return screen.findByText('Storage Overview');
}
const rowOf = (name: string) => screen.getByText(name, { selector: '.item-name' }).closest('.explorer-item') as HTMLElement;
const sizeOf = (name: string) => within(rowOf(name)).getByText(/B$/, { selector: '.item-size' }).textContent;

beforeEach(() => {
  fake.reset();
  window.sessionStorage.clear();
  fake.commands.get_storage_forecast = () => makeForecast();
});

describe('a child moved from the drill-down', () => {
  it('leaves its folder, the folders around it, its category and the totals smaller', async () => {
    const clip = makeItem({ name: 'clip.mkv', path: '/h/Videos/Captures/clip.mkv', size_bytes: 3 * GB, category: 'Drill-down', owner: 'You' });
    fake.commands.get_item_children = () => [clip];
    fake.commands.vault_move = (a) => vaultEntry(a);
    await start(makeResult([videos, captures, cache]));
    fireEvent.click(screen.getByText('Explorer'));
    fireEvent.click(within(rowOf('Captures')).getByTitle('Explore contents'));
    await screen.findByText('clip.mkv');
    fireEvent.click(within(rowOf('clip.mkv')).getByText('Move to Vault'));
    fireEvent.click(screen.getByText('Proceed'));
    await screen.findByText('Moved "clip.mkv" to vault (3.0 GB recoverable for 14 days)');
    fireEvent.click(screen.getByText('Back'));
    expect(sizeOf('Captures')).toBe('6.0 GB');
    expect(sizeOf('Videos')).toBe('9.0 GB');
    // The category holds both folders as the scan listed them.
    expect(screen.getByText('Videos', { selector: '.filter-btn' }).textContent).toBe('Videos 15.0 GB');
    fireEvent.click(within(rowOf('Captures')).getByText('Move to Vault'));
    expect(screen.getByRole('dialog').textContent).toContain('6.0 GB will be recoverable');
    fireEvent.click(screen.getByText('Cancel'));
    fireEvent.click(rowOf('Videos'));
    expect(document.querySelector('.estimated-recovery')!.textContent).toBe('Estimated Recovery: 9.0 GB');
    fireEvent.click(within(document.querySelector('.detail-panel') as HTMLElement).getByText(/Review|Clean|Remove|Archive/, { selector: 'button' }));
    expect(screen.getByRole('dialog').textContent).toContain('9.0 GB will be recoverable');
    fireEvent.click(screen.getByText('Cancel'));
    fireEvent.click(screen.getByText('Dashboard'));
    expect(document.querySelector('.recovery-item.review .recovery-value')!.textContent).toBe('15.0 GB');
  });
});

describe('the tool screens', () => {
  it.each([
    ['Duplicates', 'Find Duplicates', 'detect_duplicates', 'Duplicate search failed: Permission denied: /h/Documents'],
    ['Browsers', 'Detect Caches', 'detect_browser_caches', 'Browser cache detection failed: Permission denied: /h/Documents'],
    ['Smart Archive', 'Scan for Projects', 'find_archive_candidates', 'Could not search for projects: Permission denied: /h/Documents'],
  ])('%s tells the user when its call fails, and the next click tries again', async (nav, button, cmd, toast) => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    window.localStorage.setItem('quorvane-onboarded', 'true');
    fake.commands[cmd] = () => Promise.reject('Permission denied: /h/Documents');
    fake.commands.list_volumes = () => [];
    render(<App />);
    fireEvent.click(screen.getByText(nav, { selector: '.nav-label' }));
    fireEvent.click(screen.getByText(button));
    expect(await screen.findByText(toast)).toBeTruthy();
    fake.commands[cmd] = () => [];
    fireEvent.click(screen.getByText(button));
    await waitFor(() => expect(fake.callsOf(cmd)).toHaveLength(2));
    err.mockRestore();
  });
});

describe('a batch cut off by a reload', () => {
  const tmp = makeItem({ name: 'Temp', path: '/h/AppData/Local/Temp', size_bytes: GB, owner: 'Temp' });
  const cargo = makeItem({ name: 'registry', path: '/h/.cargo/registry', size_bytes: GB, owner: 'Cargo' });
  afterEach(() => window.history.replaceState(null, '', '/'));

  it('shows what the vault holds, offers no Apply for it and says how far the batch got', async () => {
    await start(makeResult([cache, tmp, cargo, videos]));
    // The second move reaches the vault, but its answer dies with the page.
    fake.commands.vault_move = (a) => (a.path === tmp.path ? new Promise(() => undefined) : vaultEntry(a));
    fireEvent.click(screen.getByText('✨ Repair My Computer'));
    fireEvent.click(screen.getByText('Proceed'));
    await waitFor(() => expect(fake.callsOf('vault_move')).toHaveLength(2));
    cleanup();

    const now = new Date().toISOString();
    fake.reset();
    fake.commands.get_storage_forecast = () => makeForecast();
    fake.commands.vault_list = () => [
      // An older entry of the same path (an earlier clean) says nothing of this batch.
      { ...vaultEntry({ path: cargo.path, category: 'Developer' }, 7), moved_at: '2026-01-01T00:00:00Z' },
      { ...vaultEntry({ path: tmp.path, category: 'Developer' }, 9), moved_at: now },
      { ...vaultEntry({ path: cache.path, category: 'Developer' }, 8), moved_at: now },
    ];
    window.history.replaceState(null, '', '/?reloaded=crashed');
    render(<App />);
    expect(await screen.findByText(/A batch clean was cut off: 2 of 3 items reached the Recovery Vault, the others were not moved\./)).toBeTruthy();
    const offered = () => [...document.querySelectorAll('.opportunity-name')].map((n) => n.textContent);
    expect(offered()).toEqual(['registry — Cargo']);
    expect(document.querySelector('.rec-main-text')!.textContent).toBe('Safely reclaim 1.0 GB');
    // A second reload has nothing left to tell.
    cleanup();
    render(<App />);
    await screen.findByText('Storage Overview');
    expect(fake.callsOf('vault_list')).toHaveLength(1);
  });
});

describe('a move under way', () => {
  it('shows on its row until the vault answers', async () => {
    let answer: (v: unknown) => void = () => undefined;
    fake.commands.vault_move = () => new Promise((res) => (answer = res));
    await start(makeResult([videos, cache]));
    fireEvent.click(screen.getByText('Explorer'));
    fireEvent.click(within(rowOf('_cacache')).getByText('Move to Vault'));
    fireEvent.click(screen.getByText('Proceed'));
    expect(within(rowOf('_cacache')).getByText('Moving to vault…')).toBeTruthy();
    expect(within(rowOf('_cacache')).queryByText('Move to Vault')).toBeNull();
    expect(within(rowOf('Videos')).queryByText('Moving to vault…')).toBeNull();
    answer(vaultEntry({ path: cache.path, category: 'Developer' }));
    await screen.findByText(/^Moved "_cacache" to vault/);
    expect(screen.queryByText('Moving to vault…')).toBeNull();
  });

  it("shows on the dashboard's opportunity row too", async () => {
    let answer: (v: unknown) => void = () => undefined;
    fake.commands.vault_move = () => new Promise((res) => (answer = res));
    await start(makeResult([videos, cache]));
    const row = () => document.querySelector('.opportunity-row') as HTMLElement;
    fireEvent.click(within(row()).getByText('Apply'));
    fireEvent.click(screen.getByText('Proceed'));
    expect(within(row()).getByText('Moving to vault…')).toBeTruthy();
    expect(within(row()).queryByText('Apply')).toBeNull();
    answer(vaultEntry({ path: cache.path, category: 'Developer' }));
    await waitFor(() => expect(document.querySelector('.opportunity-row')).toBeNull());
  });
});

describe('a drilled move cut off by a reload', () => {
  afterEach(() => window.history.replaceState(null, '', '/'));
  it('takes what the vault took from the folder that held it', async () => {
    const clip = makeItem({ name: 'clip.mkv', path: '/h/Videos/Captures/clip.mkv', size_bytes: 3 * GB, category: 'Drill-down', owner: 'You' });
    fake.commands.get_item_children = () => [clip];
    fake.commands.vault_move = () => new Promise(() => undefined);
    await start(makeResult([videos, cache]));
    fireEvent.click(screen.getByText('Explorer'));
    fireEvent.click(within(rowOf('Videos')).getByTitle('Explore contents'));
    await screen.findByText('clip.mkv');
    fireEvent.click(within(rowOf('clip.mkv')).getByText('Move to Vault'));
    fireEvent.click(screen.getByText('Proceed'));
    await waitFor(() => expect(fake.callsOf('vault_move')).toHaveLength(1));
    cleanup();
    fake.reset();
    fake.commands.get_storage_forecast = () => makeForecast();
    fake.commands.vault_list = () => [{ ...vaultEntry({ path: clip.path, category: 'Drill-down' }), size_bytes: 3 * GB, moved_at: new Date().toISOString() }];
    window.history.replaceState(null, '', '/?reloaded=crashed');
    render(<App />);
    expect(await screen.findByText(/"clip\.mkv" reached the Recovery Vault before the reload\./)).toBeTruthy();
    fireEvent.click(screen.getByText('Explorer'));
    expect(sizeOf('Videos')).toBe('9.0 GB');
  });
});

describe('nothing is offered twice', () => {
  const tmp = makeItem({ name: 'Temp', path: '/h/AppData/Local/Temp', size_bytes: GB, owner: 'Temp' });
  const cargo = makeItem({ name: 'registry', path: '/h/.cargo/registry', size_bytes: GB, owner: 'Cargo' });
  afterEach(() => window.history.replaceState(null, '', '/'));

  it('an item waiting in a running batch has no Apply, no Move to Vault and no advisor button', async () => {
    let answer: (v: unknown) => void = () => undefined;
    fake.commands.vault_move = (a) => new Promise((res) => (answer = () => res(vaultEntry(a))));
    await start(makeResult([cache, tmp, cargo, videos]));
    fireEvent.click(screen.getByText('✨ Repair My Computer'));
    fireEvent.click(screen.getByText('Proceed'));
    await waitFor(() => expect(fake.callsOf('vault_move')).toHaveLength(1));
    expect(screen.queryByText('Apply')).toBeNull();
    expect(screen.queryByText('✨ Repair My Computer')).toBeNull();
    expect(screen.getAllByText('Moving to vault…')).toHaveLength(3);
    fireEvent.click(screen.getByText('Explorer'));
    for (const name of ['_cacache', 'Temp', 'registry']) expect(within(rowOf(name)).queryByText('Move to Vault')).toBeNull();
    fireEvent.click(rowOf('registry'));
    expect((document.querySelector('.detail-action-btn-context') as HTMLButtonElement).disabled).toBe(true);
    answer(null);
    await waitFor(() => expect(fake.callsOf('vault_move')).toHaveLength(2));
    answer(null);
    await waitFor(() => expect(fake.callsOf('vault_move')).toHaveLength(3));
    answer(null);
    expect(await screen.findByText('Cleaned 3 items → 4.0 GB moved to Recovery Vault')).toBeTruthy();
    expect(fake.callsOf('vault_move').map((c) => c.args.path)).toEqual([cache.path, tmp.path, cargo.path]);
  });

  it('after a reload the item whose move was not answered shows as moving, and the cut-off line comes at once', async () => {
    await start(makeResult([cache, tmp, cargo, videos]));
    fake.commands.vault_move = (a) => (a.path === tmp.path ? new Promise(() => undefined) : vaultEntry(a));
    fireEvent.click(screen.getByText('✨ Repair My Computer'));
    fireEvent.click(screen.getByText('Proceed'));
    await waitFor(() => expect(fake.callsOf('vault_move')).toHaveLength(2));
    cleanup();

    const now = new Date().toISOString();
    fake.reset();
    fake.commands.get_storage_forecast = () => makeForecast();
    // The vault answers only once the move under way has ended.
    let listed: (v: unknown) => void = () => undefined;
    fake.commands.vault_list = () => new Promise((res) => (listed = res));
    window.history.replaceState(null, '', '/?reloaded=crashed');
    render(<App />);
    expect(
      await screen.findByText(/A batch clean was cut off: 1 of 3 items had reached the Recovery Vault, "Temp" was on its way there, and the others were not moved\./),
    ).toBeTruthy();
    const row = (name: string) => [...document.querySelectorAll('.opportunity-row')].find((r) => r.textContent?.includes(name)) as HTMLElement;
    expect(within(row('Temp')).getByText('Moving to vault…')).toBeTruthy();
    expect(within(row('Temp')).queryByText('Apply')).toBeNull();
    // Safely reclaim counts what is still offered: the registry alone.
    expect(document.querySelector('.rec-main-text')!.textContent).toBe('Safely reclaim 1.0 GB');

    listed([
      { ...vaultEntry({ path: tmp.path, category: 'Developer' }, 9), moved_at: now },
      { ...vaultEntry({ path: cache.path, category: 'Developer' }, 8), moved_at: now },
    ]);
    expect(await screen.findByText(/A batch clean was cut off: 2 of 3 items reached the Recovery Vault, the others were not moved\./)).toBeTruthy();
    expect(screen.queryByText(/was on its way there/)).toBeNull();
    expect([...document.querySelectorAll('.opportunity-name')].map((n) => n.textContent)).toEqual(['registry — Cargo']);
  });

  it('the Vault screen during a long move shows its entries and the move under way', async () => {
    const old = { ...vaultEntry({ path: '/h/old-cache', category: 'Developer' }, 3), name: 'old-cache' };
    fake.commands.vault_list = () => [old];
    await start(makeResult([cache, videos]));
    fireEvent.click(screen.getByText('Recovery Vault'));
    expect(await screen.findByText('old-cache')).toBeTruthy();
    fireEvent.click(screen.getByText('Dashboard'));
    fake.commands.vault_move = () => new Promise(() => undefined);
    fake.commands.vault_list = () => new Promise(() => undefined);
    fireEvent.click(screen.getByText('Apply'));
    fireEvent.click(screen.getByText('Proceed'));
    fireEvent.click(screen.getByText('Recovery Vault'));
    expect(screen.getByText(/"_cacache" is on the way into the vault/)).toBeTruthy();
    expect(screen.queryByText('Loading vault...')).toBeNull();
    expect(screen.getByText('old-cache')).toBeTruthy();
  });

  it('a drilled folder whose only child was moved says it is empty', async () => {
    const clip = makeItem({ name: 'clip.mkv', path: '/h/Videos/clip.mkv', size_bytes: 3 * GB, category: 'Drill-down', owner: 'You' });
    fake.commands.get_item_children = () => [clip];
    fake.commands.vault_move = (a) => vaultEntry(a);
    await start(makeResult([videos, cache]));
    fireEvent.click(screen.getByText('Explorer'));
    fireEvent.click(within(rowOf('Videos')).getByTitle('Explore contents'));
    fireEvent.click(within(await waitFor(() => rowOf('clip.mkv'))).getByText('Move to Vault'));
    fireEvent.click(screen.getByText('Proceed'));
    expect(await screen.findByText('This folder holds nothing of 1 MB or more.')).toBeTruthy();
    // Its vault entry carries the folder's own category.
    expect(fake.callsOf('vault_move')[0].args.category).toBe('Videos');
  });
});
