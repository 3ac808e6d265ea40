// The page follows what happened: a drilled child's move, a failed or first
// call on the tool screens, a batch cut short by a reload, a move under way.
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { fake } from './test/fakeBridge';
import { GB, makeForecast, makeItem, makeResult } from './test/fixtures';
import type { ScanItem, ScanResult } from './types';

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
