import { act, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { useStorageScan } from './hooks';
import { readLastResult, reloadNotice, reloadReason, storeLastResult } from './reload';
import { fake } from './test/fakeBridge';
import { makeForecast, makeItem, makeResult } from './test/fixtures';

const GB = 1024 ** 3;

vi.mock('./bridge', () => import('./test/fakeBridge'));

const cache = makeItem({ name: 'npm-cache', path: '/h/AppData/Local/npm-cache', size_bytes: 3 * GB, subcategory: 'npm Cache' });
const video = makeItem({ name: 'holiday.mov', path: '/h/Downloads/holiday.mov', size_bytes: 2 * GB, category: 'Downloads' });

function at(search: string) {
  window.history.replaceState(null, '', `/index.html${search}`);
}

beforeEach(() => {
  fake.reset();
  fake.commands.get_storage_forecast = () => makeForecast();
  window.localStorage.setItem('quorvane-onboarded', 'true');
});
afterEach(() => {
  at('');
  vi.restoreAllMocks();
});

describe('the kept result', () => {
  it('comes back as stored, goes with null, and a result too big to keep leaves no older one behind', () => {
    const first = makeResult([cache, video]);
    expect(storeLastResult(first)).toBe(true);
    expect(readLastResult()).toEqual(first);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError');
    });
    expect(storeLastResult(makeResult([cache]))).toBe(false);
    expect(readLastResult()).toBeNull();
    vi.restoreAllMocks();
    storeLastResult(first);
    storeLastResult(null);
    expect(readLastResult()).toBeNull();
    const kept = (over: string) => `{"form":2,"texts":["a"],"keys":["name"],"rows":[[0]],"list":[0],"categories":[],"rest":{},${over}}`;
    const junk = ['{', '"text"', '{"items":3}', 'null', JSON.stringify(first), kept('"rows":[[1]]'), kept('"list":[1]'), kept('"rows":[[0,0]]'), kept('"rows":7')];
    for (const text of junk) {
      window.sessionStorage.setItem('quorvane-last-scan', text);
      expect(readLastResult()).toBeNull();
    }
  });

  it('keeps a result of 4,000 items, which as sent is too big for the storage', () => {
    // Items as a scan of a big home gives them: downloads and folders, the
    // rules' texts repeated, each with a path, name and figures of its own.
    const items = Array.from({ length: 4000 }, (_, i) => {
      const folder = i % 3 === 0;
      const name = folder ? `project-cache-${i}` : `setup-installer-download-${i}.exe`;
      const path = `/home/someone/${folder ? 'AppData/Local' : 'Downloads'}/${name}`;
      return makeItem({
        name,
        path,
        size_bytes: 1024 ** 2 * (i + 1) + i,
        category: folder ? 'Developer' : 'Downloads',
        subcategory: folder ? 'npm Cache' : 'Downloads',
        safety: ['Safe', 'Review', 'Archive'][i % 3],
        last_accessed_days: i % 7 === 0 ? null : i % 400,
        description: `${name} — downloaded file`,
        impact: 'The file is removed. If it was an installer you already ran, no impact. If it\'s a document you need, you lose it.',
        recovery_method: 'Re-download from the original source (email, website, etc).',
        owner: 'You (Downloads)',
        verdict: '⚠️ RECENTLY USED — Check before cleaning',
        verdict_reason: `Accessed ${i % 400} days ago. You may still be actively using this file.`,
        file_count: folder ? 40 + i : 1,
        largest_files: folder ? Array.from({ length: 5 }, (_, k) => `${path}/_cacache/content-v2/sha512/${k}${i}/blob-${k}`) : [],
        time_to_rebuild: 'Re-download from original source if available',
        side_effects: 'File is permanently removed — check if you still need it',
        why_here: 'You downloaded this file from the internet. Downloads accumulate and are often forgotten.',
        reasoning: ['Downloaded file — may be one-time use', 'Check if you still need it', 'Cannot be auto-regenerated'],
        evidence: [`✗ Recently accessed (${i % 400} days ago)`, '✗ Cannot be auto-regenerated'],
        why_recommended: 'This appears to be inactive personal data. Quorvane recommends reviewing before removal, because this content may not be re-downloadable.',
        what_if_wrong: 'If you still need this data, it remains in the Recovery Vault. Nothing is permanently deleted without your explicit confirmation.',
      });
    });
    const big = makeResult(items);
    // The storage takes about five million characters.
    expect(JSON.stringify(big).length).toBeGreaterThan(5_000_000);
    expect(storeLastResult(big)).toBe(true);
    expect(readLastResult()).toEqual(big);
    expect(window.sessionStorage.getItem('quorvane-last-scan')!.length).toBeLessThan(2_500_000);
  });

  it('reads why the page was loaded anew from its address', () => {
    const cases: [string, string | null][] = [
      ['', null],
      ['?reloaded=stopped', 'stopped'],
      ['?reloaded=crashed', 'crashed'],
      ['?reloaded=restarted', 'restarted'],
      ['?reloaded=<b>', null],
    ];
    for (const [search, want] of cases) {
      at(search);
      expect(reloadReason()).toBe(want);
    }
    expect(reloadNotice(null, true)).toBeNull();
    expect(reloadNotice('stopped', true)).toContain('shown again');
    expect(reloadNotice('crashed', false)).toContain('a new scan is needed');
  });
});

describe('the page after the shell loads it anew', () => {
  it('keeps the result as it changes: an item moved away does not come back', async () => {
    fake.commands.scan_storage = () => makeResult([cache, video]);
    const { result } = renderHook(() => useStorageScan());
    await act(() => result.current.scan());
    expect(readLastResult()!.items.map((i) => i.name)).toEqual(['npm-cache', 'holiday.mov']);
    act(() => result.current.removeItemFromResults(video));
    expect(readLastResult()!.items.map((i) => i.name)).toEqual(['npm-cache']);
  });

  it('shows the last result again with a notice', async () => {
    fake.commands.scan_storage = () => makeResult([cache, video]);
    const first = render(<App />);
    fireEvent.click(screen.getByText('Start Deep Scan'));
    await screen.findByText('Storage Overview');
    expect(readLastResult()!.items).toHaveLength(2);
    first.unmount();

    at('?reloaded=stopped');
    render(<App />);
    expect(screen.getByText('Storage Overview')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toContain('The page stopped responding and was reloaded. Your last scan result is shown again');
    expect(screen.getByText('Explorer').closest('button')!.disabled).toBe(false);
    expect(fake.callsOf('scan_storage')).toHaveLength(1);
    fireEvent.click(screen.getByText('Dismiss'));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('says a scan is needed when nothing was kept, and a first start says nothing', async () => {
    at('?reloaded=crashed');
    const reloaded = render(<App />);
    expect(screen.getByRole('status').textContent).toContain('The page crashed and was reloaded. No scan result was kept');
    expect(screen.getByText('Ready to Diagnose Your Storage')).toBeTruthy();
    reloaded.unmount();
    at('');
    render(<App />);
    await waitFor(() => expect(fake.names()).toContain('init_vault'));
    expect(screen.queryByRole('status')).toBeNull();
  });
});
