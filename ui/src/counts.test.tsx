// Every count the page writes, over none, one, two and a thousand-odd: the
// plural stands also for one ("1 items"), and only the advisor's file count
// is grouped in thousands.
import { fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { answerQuestion } from './ask';
import { Dashboard } from './components/Dashboard';
import { StorageAdvisorPanel, StorageExplorer } from './components/Explorer';
import { MacHealthView } from './components/MacHealth';
import { BatchMoveDialog, SingleMoveDialog } from './components/MoveDialogs';
import { DuplicatesView } from './components/ProbeScreens';
import { RecoveryVaultView } from './components/VaultArchive';
import { fake } from './test/fakeBridge';
import { GB, makeItem, makeResult } from './test/fixtures';
import type { VaultItem } from './types';

vi.mock('./bridge', () => import('./test/fakeBridge'));

const COUNTS = [0, 1, 2, 1234];
const SOME = COUNTS.filter((n) => n > 0);

// n safe, movable caches of 1 GB each.
const caches = (n: number) =>
  Array.from({ length: n }, (_, i) => makeItem({ name: `cache-${i}`, path: `/h/.cache/cache-${i}`, size_bytes: GB, owner: 'App' }));
const none = () => undefined;

beforeEach(() => {
  fake.reset();
  window.localStorage.clear();
  window.sessionStorage.clear();
});

describe('the move dialogs', () => {
  it.each(SOME)('a batch of %d reads "{n} items will be moved to Recovery Vault"', (n) => {
    render(<BatchMoveDialog items={caches(n)} retentionDays={7} onCancel={none} onConfirm={none} />);
    expect(screen.getByText(`${n} items will be moved to Recovery Vault`)).toBeTruthy();
  });

  it('a single move reads "1 item will be moved to Recovery Vault"', () => {
    render(<SingleMoveDialog item={caches(1)[0]} retentionDays={7} onCancel={none} onConfirm={none} />);
    expect(screen.getByText('1 item will be moved to Recovery Vault')).toBeTruthy();
  });
});

describe('the batch toast', () => {
  it.each(SOME)('%d moved read "Cleaned {n} items → {size} moved to Recovery Vault"', async (n) => {
    fake.commands.scan_storage = () => makeResult(caches(n));
    fake.commands.vault_move = (a) => ({ id: 1, original_path: a.path, vault_path: '/v', name: 'x', size_bytes: GB, moved_at: '', expires_at: '', category: a.category });
    window.localStorage.setItem('quorvane-onboarded', 'true');
    render(<App />);
    fireEvent.click(screen.getByText('Start Deep Scan'));
    fireEvent.click(await screen.findByText('✨ Repair My Computer'));
    fireEvent.click(within(screen.getByRole('dialog')).getByText('Proceed'));
    expect(await screen.findByText(`Cleaned ${n} items → ${n}.0 GB moved to Recovery Vault`.replace('1234.0 GB', '1.2 TB'), undefined, { timeout: 45_000 })).toBeTruthy();
  }, 60_000);
});

describe('the dashboard', () => {
  it.each(COUNTS)('%d quick-clean items read "{count} items · Estimated time: …"', (n) => {
    render(<Dashboard result={makeResult(caches(n))} onShowWhy={none} onMoveToVault={none} onQuickClean={none} />);
    const details = document.querySelector('.rec-details');
    if (n === 0) expect(details).toBeNull();
    else expect(details!.textContent).toMatch(new RegExp(`^${n} items · Estimated time: ~(2 minutes|30 seconds) · No restart required$`));
  });
});

describe('the Ask panel', () => {
  it.each(SOME)('%d safe items read "across {n} items."', (n) => {
    expect(answerQuestion("What's safe to delete?", makeResult(caches(n))).split('\n')[0]).toMatch(new RegExp(` across ${n} items\\.$`));
  });
});

describe('the explorer', () => {
  it.each(COUNTS)('%d safe items read "{n} items safe to clean" from two on', (n) => {
    render(<StorageExplorer result={makeResult(caches(n))} children={[]} childrenLoading={false} onMoveToVault={none} onBatchClean={none} onDrillDown={none} />);
    const count = document.querySelector('.batch-clean-count');
    if (n < 2) expect(count).toBeNull();
    else expect(count!.textContent).toBe(`${n} items safe to clean`);
  });

  it.each([
    [0, null],
    [1, '1 files'],
    [2, '2 files'],
    [1234, '1,234 files'],
  ])('an item of %d files reads %s, grouped in thousands', (n, text) => {
    render(<StorageAdvisorPanel item={makeItem({ name: 'x', file_count: n })} onClose={none} onMoveToVault={none} />);
    const row = [...document.querySelectorAll('.impact-row')].find((r) => r.querySelector('.impact-label')?.textContent === 'Files:');
    expect(row?.querySelector('.impact-value')!.textContent ?? null).toBe(text);
  });
});

describe('the vault', () => {
  const entries = (n: number): VaultItem[] =>
    Array.from({ length: n }, (_, i) => ({ id: i + 1, original_path: `/h/c${i}`, vault_path: `/v/${i}`, name: `c${i}`, size_bytes: GB, moved_at: '', expires_at: '', category: 'Developer' }));

  it.each([
    [0, '0 items · 0 B using space'],
    [1, '1 items · 1.0 GB using space'],
    [2, '2 items · 2.0 GB using space'],
    [1234, '1234 items · 1.2 TB using space'],
  ])('%d entries: the totals line reads "%s"', (n, text) => {
    render(<RecoveryVaultView items={entries(n)} loading={false} onRestore={none} onPurge={none} onPurgeAll={none} onDeletePermanently={none} />);
    expect(document.querySelector('.vault-total')!.textContent).toBe(text);
    expect(screen.queryByText('Your vault is empty. All space has been reclaimed.') !== null).toBe(n === 0);
  });
});

describe('the tool screens', () => {
  const group = (i: number) => ({ file_name: `f${i}.mov`, count: 2, total_wasted: 1024, paths: [`/d/f${i}.mov`, `/e/f${i}.mov`] });

  it.each(SOME)('%d duplicate groups read "{n} duplicate groups"', async (n) => {
    fake.commands.detect_duplicates = () => Array.from({ length: n }, (_, i) => group(i));
    render(<DuplicatesView />);
    fireEvent.click(screen.getByText('Find Duplicates'));
    expect(await screen.findByText(`${n} duplicate groups`)).toBeTruthy();
  });

  it.each(COUNTS)('%d privacy traces read "Privacy: {n} items"', async (n) => {
    fake.commands.get_battery_info = () => ({ health_grade: 'Good', recommendation: '', current_charge_percent: 80, max_capacity_percent: 95, cycle_count: 1, condition: 'Normal', is_charging: false });
    fake.commands.get_memory_info = () => ({ pressure: 'Low', used_bytes: 4 * GB, total_bytes: 16 * GB, top_consumers: [] });
    for (const cmd of ['get_startup_items', 'find_large_files', 'find_old_apps', 'get_network_connections']) fake.commands[cmd] = () => [];
    fake.commands.scan_privacy = () => Array.from({ length: n }, (_, i) => ({ app: `app${i}`, description: 'Cookies', size_bytes: 1, risk_level: 'Low' }));
    render(<MacHealthView />);
    expect(await screen.findByText(`Privacy: ${n} items`)).toBeTruthy();
  });
});
