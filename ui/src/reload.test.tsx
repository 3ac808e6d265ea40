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
    for (const junk of ['{', '"text"', '{"items":3}', 'null']) {
      window.sessionStorage.setItem('quorvane-last-scan', junk);
      expect(readLastResult()).toBeNull();
    }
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
