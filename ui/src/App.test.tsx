import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { fake } from './test/fakeBridge';
import { GB, makeForecast, makeItem, makeResult } from './test/fixtures';
import type { ScanResult } from './types';

vi.mock('./bridge', () => import('./test/fakeBridge'));

const cacheA = makeItem({ name: 'npm-cache', path: '/h/AppData/Local/npm-cache', size_bytes: 3 * GB, subcategory: 'npm Cache' });
const cacheB = makeItem({ name: 'Temp', path: '/h/AppData/Local/Temp', size_bytes: 2 * GB, category: 'System Data', subcategory: 'Local Cache' });
const cacheC = makeItem({ name: 'registry', path: '/h/.cargo/registry', size_bytes: 1 * GB, subcategory: 'Cargo Registry' });
const group = makeItem({ name: 'Archives & Installers (9 .zip files)', path: '/h/Downloads', size_bytes: 4 * GB, category: 'Downloads', confidence: 99 });

function result(): ScanResult {
  return makeResult([cacheA, cacheB, cacheC, group]);
}

function onboard() {
  window.localStorage.setItem('quorvane-onboarded', 'true');
}

function key(k: string, init: KeyboardEventInit = { ctrlKey: true }) {
  const e = new KeyboardEvent('keydown', { key: k, cancelable: true, bubbles: true, ...init });
  act(() => {
    window.dispatchEvent(e);
  });
  return e;
}

async function scanned() {
  fake.commands.scan_storage = () => result();
  onboard();
  render(<App />);
  fireEvent.click(screen.getByText('Start Deep Scan'));
  await screen.findByText('Storage Overview');
}

beforeEach(() => {
  fake.reset();
  fake.commands.get_storage_forecast = () => makeForecast();
});

describe('start-up and navigation', () => {
  it('opens the vault, subscribes to the tray trigger and shows the welcome on first run', async () => {
    render(<App />);
    expect(screen.getByText('Scan My Mac — Let\'s Go')).toBeTruthy();
    await waitFor(() => expect(fake.names()).toEqual(['init_vault']));
    expect(fake.listeners.get('trigger-scan')).toHaveLength(1);
    expect(screen.getByText('Explorer').closest('button')!.disabled).toBe(true);
    expect(document.querySelector('.sidebar-footer')).toBeNull();
  });

  it('handles the six shortcuts with Ctrl or Meta and lets every other key through', async () => {
    onboard();
    fake.commands.vault_list = () => [];
    render(<App />);
    expect(key('2').defaultPrevented).toBe(true);
    expect(screen.getByText('Ready to Diagnose Your Storage')).toBeTruthy();
    expect(key('3').defaultPrevented).toBe(true);
    await waitFor(() => expect(fake.callsOf('vault_list')).toHaveLength(1));
    expect(screen.getByText('Recovery Vault', { selector: '.nav-label' }).closest('button')!.className).toContain('active');
    fireEvent.click(screen.getByText('Recovery Vault', { selector: '.nav-label' }));
    fireEvent.click(screen.getByText('Recovery Vault', { selector: '.nav-label' }));
    await waitFor(() => expect(fake.callsOf('vault_list')).toHaveLength(3));
    key(',', { metaKey: true });
    expect(screen.getByText('Configure how Quorvane behaves')).toBeTruthy();
    expect(key('R').defaultPrevented).toBe(false);
    expect(key('r', {}).defaultPrevented).toBe(false);
    expect(fake.callsOf('scan_storage')).toHaveLength(0);
    expect(key('r').defaultPrevented).toBe(true);
    await waitFor(() => expect(fake.callsOf('scan_storage')).toHaveLength(1));
    key('1');
    expect(screen.getByText('Dashboard').closest('button')!.className).toContain('active');
  });

  it('scans on the tray trigger without leaving the current screen', async () => {
    onboard();
    let finish: (r: ScanResult) => void = () => undefined;
    fake.commands.scan_storage = () => new Promise<ScanResult>((res) => (finish = res));
    render(<App />);
    fireEvent.click(screen.getByText('Settings'));
    act(() => fake.emit('trigger-scan'));
    expect(await screen.findByText('Scanning Your Storage...')).toBeTruthy();
    expect(screen.getByText('Configure how Quorvane behaves')).toBeTruthy();
    await act(async () => finish(result()));
    expect(screen.queryByText('Scanning Your Storage...')).toBeNull();
    expect(screen.getByText('Configure how Quorvane behaves')).toBeTruthy();
    expect(screen.getByText('Explorer').closest('button')!.disabled).toBe(false);
  });

  it('keeps the last result under the error banner after a failed rescan', async () => {
    await scanned();
    fake.commands.scan_storage = () => Promise.reject('Failed to get disk info');
    fireEvent.click(screen.getByText('Rescan'));
    expect(await screen.findByText('Scan Error: Failed to get disk info')).toBeTruthy();
    expect(screen.getByText('Storage Overview')).toBeTruthy();
  });
});

describe('onboarding and settings', () => {
  it('stores the welcome flag before the first scan starts', async () => {
    let flagAtScan: string | null = null;
    fake.commands.scan_storage = () => {
      flagAtScan = window.localStorage.getItem('quorvane-onboarded');
      return result();
    };
    render(<App />);
    fireEvent.click(screen.getByText("Scan My Mac — Let's Go"));
    await screen.findByText('Storage Overview');
    expect(flagAtScan).toBe('true');
  });

  it.each(['TRUE', 'yes'])('shows the welcome again for a stored "%s"', (text) => {
    window.localStorage.setItem('quorvane-onboarded', text);
    render(<App />);
    expect(screen.getByText("Scan My Mac — Let's Go")).toBeTruthy();
  });

  it('shows the stored settings, keeps edits only when saved, and writes all keys', async () => {
    onboard();
    window.localStorage.setItem('quorvane-settings', '{"defaultRetentionDays":7}');
    render(<App />);
    fireEvent.click(screen.getByText('Settings'));
    const retention = screen.getByLabelText('Default Retention Period') as HTMLSelectElement;
    expect(retention.value).toBe('7');
    expect((screen.getByLabelText('Minimum Size Threshold') as HTMLSelectElement).value).toBe('1');
    fireEvent.change(retention, { target: { value: '30' } });
    fireEvent.click(screen.getByText('Dashboard'));
    fireEvent.click(screen.getByText('Settings'));
    expect((screen.getByLabelText('Default Retention Period') as HTMLSelectElement).value).toBe('7');
    fireEvent.change(screen.getByLabelText('Default Retention Period'), { target: { value: '30' } });
    fireEvent.click(screen.getByLabelText('Verify Archive Copies'));
    fireEvent.click(screen.getByText('Save Settings'));
    expect(await screen.findByText('Settings saved')).toBeTruthy();
    expect(window.localStorage.getItem('quorvane-settings')).toBe(
      '{"defaultRetentionDays":30,"minSizeThresholdMB":1,"autoScanOnLaunch":false,"showProtectedItems":true,"archiveVerification":false}',
    );
  });

  it('reports a failed write instead of "Settings saved"', async () => {
    onboard();
    render(<App />);
    fireEvent.click(screen.getByText('Settings'));
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    fireEvent.click(screen.getByText('Save Settings'));
    spy.mockRestore();
    expect(await screen.findByText('Failed to save settings: QuotaExceededError')).toBeTruthy();
    expect(screen.queryByText('Settings saved')).toBeNull();
  });

  it('auto-scans at launch when stored, and when switched on and saved', async () => {
    fake.commands.scan_storage = () => result();
    window.localStorage.setItem('quorvane-settings', '{"autoScanOnLaunch":true}');
    const first = render(<App />);
    await waitFor(() => expect(fake.callsOf('scan_storage')).toHaveLength(1));
    first.unmount();

    fake.reset();
    // A new launch: nothing kept from the run before.
    window.localStorage.clear();
    window.sessionStorage.clear();
    onboard();
    render(<App />);
    fireEvent.click(screen.getByText('Settings'));
    fireEvent.click(screen.getByLabelText('Auto-scan on Launch'));
    fireEvent.click(screen.getByText('Save Settings'));
    await waitFor(() => expect(fake.callsOf('scan_storage')).toHaveLength(1));
  });
});

describe('moving to the vault', () => {
  it('confirms a single move, sends the saved retention and celebrates', async () => {
    window.localStorage.setItem('quorvane-settings', '{"defaultRetentionDays":7}');
    await scanned();
    fake.commands.vault_move = (a) => ({ id: 1, original_path: a.path, vault_path: '/v', name: 'npm-cache', size_bytes: 3 * GB, moved_at: '', expires_at: '', category: a.category });
    const row = screen.getByText('npm-cache (npm Cache)').closest('.opportunity-row') as HTMLElement;
    fireEvent.click(within(row).getByText('Apply'));
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('1 item will be moved to Recovery Vault');
    expect(dialog.textContent).toContain('3.0 GB will be recoverable');
    expect(dialog.textContent).toContain('Restore anytime within 7 days');
    fireEvent.click(within(dialog).getByText('Before You Clean'));
    expect(screen.queryByRole('dialog')).not.toBeNull();
    fireEvent.click(document.querySelector('.modal-overlay')!);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(fake.callsOf('vault_move')).toHaveLength(0);

    fireEvent.click(within(row).getByText('Apply'));
    fireEvent.click(screen.getByText('Proceed'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(await screen.findByText('Moved "npm-cache" to vault (3.0 GB recoverable for 7 days)')).toBeTruthy();
    expect(fake.callsOf('vault_move')[0].args).toEqual({ path: cacheA.path, retentionDays: 7, category: 'Developer' });
    expect(document.querySelector('.celebration-amount')!.textContent).toBe('3.0 GB moved to the vault');
    expect(screen.queryByText('npm-cache (npm Cache)')).toBeNull();
    // The vault is on the same disk: the drive's figures stay as the scan read them.
    const labels = document.querySelector('.storage-labels')!.textContent;
    expect(labels).toContain('Used: 300 GB');
    expect(labels).toContain('Free: 200 GB');
    expect(document.querySelector('.freed-indicator')).toBeNull();
  });

  it('keeps the item after a failed move and says why', async () => {
    await scanned();
    fake.commands.vault_move = () => Promise.reject('Source path does not exist: /h/.cargo/registry');
    const row = screen.getByText('registry (Cargo Registry)').closest('.opportunity-row') as HTMLElement;
    fireEvent.click(within(row).getByText('Apply'));
    fireEvent.click(screen.getByText('Proceed'));
    expect(await screen.findByText('Failed to move "registry": Source path does not exist: /h/.cargo/registry')).toBeTruthy();
    expect(screen.getByText('registry (Cargo Registry)')).toBeTruthy();
    expect(document.querySelector('.celebration-overlay')).toBeNull();
  });

  it('moves a batch one by one, reports each failure and sums the rest', async () => {
    await scanned();
    const order: string[] = [];
    fake.commands.vault_move = async (a) => {
      order.push(a.path as string);
      if (a.path === cacheB.path) throw 'Failed to copy to vault: disk full';
      return { id: order.length, original_path: a.path, vault_path: '/v', name: 'x', size_bytes: 1, moved_at: '', expires_at: '', category: a.category };
    };
    // The small-file group (4 GB, confidence 99) is offered nowhere.
    expect(screen.getByText('Repair 3 Items → 6.0 GB')).toBeTruthy();
    fireEvent.click(screen.getByText('✨ Repair My Computer'));
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('3 items will be moved to Recovery Vault');
    expect(dialog.textContent).toContain('6.0 GB will be recoverable');
    expect(dialog.textContent).toContain('Everything can be restored for 14 days');
    fireEvent.click(screen.getByText('Proceed'));
    expect(await screen.findByText('Cleaned 2 items → 4.0 GB moved to Recovery Vault')).toBeTruthy();
    expect(screen.getByText('Failed: Temp — Failed to copy to vault: disk full')).toBeTruthy();
    expect(order).toEqual([cacheA.path, cacheB.path, cacheC.path]);
    expect(fake.callsOf('vault_move').every((c) => c.args.retentionDays === 14)).toBe(true);
    expect(order).not.toContain(group.path);
  });

  it('shows only the error toasts when every item of a batch fails', async () => {
    await scanned();
    fake.commands.vault_move = () => Promise.reject('nope');
    fireEvent.click(screen.getByText('Repair 3 Items → 6.0 GB'));
    expect(screen.getByRole('dialog').textContent).toContain('3 items will be moved');
    fireEvent.click(screen.getByText('Proceed'));
    await waitFor(() => expect(document.querySelectorAll('.toast-error')).toHaveLength(3));
    expect(document.querySelector('.toast-success')).toBeNull();
    expect(document.querySelector('.celebration-overlay')).toBeNull();
  });
});

describe('dashboard', () => {
  it("records the scan's reading once, then asks for the forecast; a move records nothing", async () => {
    fake.commands.get_storage_forecast = () =>
      makeForecast({ daily_growth_bytes: -1, weekly_growth_bytes: -2 * GB, days_until_full: 365, total_cleaned_bytes: 5 * GB, total_cleaned_count: 3 });
    await scanned();
    await waitFor(() => expect(fake.callsOf('get_storage_forecast')).toHaveLength(1));
    expect(fake.names().filter((n) => n !== 'init_vault')).toEqual(['scan_storage', 'record_storage_snapshot', 'get_storage_forecast']);
    expect(fake.callsOf('record_storage_snapshot')[0].args).toEqual({ usedBytes: 300 * GB, freeBytes: 200 * GB, totalBytes: 500 * GB });
    expect(await screen.findByText('↓ Shrinking 2.0 GB/week')).toBeTruthy();
    expect(screen.getByText("✨ You've cleaned 5.0 GB total (3 times)")).toBeTruthy();
    expect(document.querySelector('.timeline-warning')).toBeNull();

    // A batch: every item leaves the lists, the drive's figures stay, and no
    // sample comes of the page's own arithmetic.
    fake.commands.vault_move = (a) => ({ id: 1, original_path: a.path, vault_path: '/v', name: 'x', size_bytes: GB, moved_at: '', expires_at: '', category: a.category });
    fireEvent.click(screen.getByText('✨ Repair My Computer'));
    fireEvent.click(screen.getByText('Proceed'));
    await screen.findByText(/^Cleaned \d+ items? → /);
    expect(fake.callsOf('vault_move').length).toBeGreaterThan(1);
    expect(document.querySelector('.storage-labels')!.textContent).toBe('Used: 300 GB' + 'Free: 200 GB' + 'Total: 500 GB');
    expect(fake.callsOf('record_storage_snapshot')).toHaveLength(1);

    // Back on the dashboard later: the forecast again, still no new sample.
    key(',');
    key('1');
    await waitFor(() => expect(fake.callsOf('get_storage_forecast')).toHaveLength(2));
    expect(fake.callsOf('record_storage_snapshot')).toHaveLength(1);

    // The next scan is the next reading.
    key('r');
    await waitFor(() => expect(fake.callsOf('record_storage_snapshot')).toHaveLength(2));
  });

  it('records no sample from a drive that could not be read, and still shows the trend of the real ones', async () => {
    fake.commands.get_storage_forecast = () => makeForecast({ daily_growth_bytes: GB, weekly_growth_bytes: 7 * GB });
    fake.commands.scan_storage = () => makeResult([cacheA, cacheB], { total_bytes: 0, used_bytes: 0, free_bytes: 0 });
    onboard();
    render(<App />);
    fireEvent.click(screen.getByText('Start Deep Scan'));
    expect(await screen.findByText('↑ Growing 7.0 GB/week')).toBeTruthy();
    expect(fake.callsOf('record_storage_snapshot')).toHaveLength(0);

    fake.commands.vault_move = (a) => ({ id: 1, original_path: a.path, vault_path: '/v', name: 'Temp', size_bytes: 2 * GB, moved_at: '', expires_at: '', category: a.category });
    const row = screen.getByText('Temp (Local Cache)').closest('.opportunity-row') as HTMLElement;
    fireEvent.click(within(row).getByText('Apply'));
    fireEvent.click(screen.getByText('Proceed'));
    await waitFor(() => expect(fake.callsOf('vault_move')).toHaveLength(1));
    await waitFor(() => expect(screen.queryByText('Temp (Local Cache)')).toBeNull());
    expect(fake.callsOf('record_storage_snapshot')).toHaveLength(0);
  });

  it('says nothing to the user when the snapshot fails, and still shows the trend of the earlier samples', async () => {
    fake.commands.record_storage_snapshot = () => Promise.reject('Failed to open DB: locked');
    fake.commands.get_storage_forecast = () => makeForecast({ daily_growth_bytes: GB, weekly_growth_bytes: 7 * GB });
    const err = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await scanned();
    await waitFor(() => expect(err).toHaveBeenCalledWith('Failed to record storage snapshot:', 'Failed to open DB: locked'));
    err.mockRestore();
    expect(await screen.findByText('↑ Growing 7.0 GB/week')).toBeTruthy();
    expect(document.querySelector('.toast')).toBeNull();
  });

  it('answers questions in the Ask panel', async () => {
    await scanned();
    fireEvent.click(screen.getByText('Should I worry?'));
    expect(document.querySelector('.ask-answer')!.textContent).toMatch(/^No\. Your computer is healthy with 40% free space\./);
    const input = screen.getByPlaceholderText('Ask anything about your computer...') as HTMLInputElement;
    expect(input.value).toBe('Should I worry?');
    fireEvent.change(input, { target: { value: '   ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(document.querySelector('.ask-answer')!.textContent).toMatch(/^No\./);
    fireEvent.change(input, { target: { value: 'hello' } });
    fireEvent.click(screen.getByText('Ask'));
    expect(document.querySelector('.ask-answer')!.textContent).toMatch(/^Your computer is using 300 GB of 500 GB total\./);
  });
});

describe('explorer in the shell', () => {
  it('opens the list view drilled into a clicked treemap tile, and keeps the view choice', async () => {
    fake.commands.get_item_children = () => [makeItem({ name: 'content-v2', category: 'Drill-down' })];
    await scanned();
    key('2');
    fireEvent.click(screen.getByText('Treemap View'));
    key('1');
    key('2');
    expect(screen.getByText('Treemap View').className).toContain('active');
    fireEvent.click(document.querySelectorAll('.treemap-svg g')[0]);
    expect(screen.getByText('List View').className).toContain('active');
    expect(await screen.findByText('content-v2')).toBeTruthy();
    expect(fake.callsOf('get_item_children')[0].args).toEqual({ path: group.path });
    expect(document.querySelector('.breadcrumb-path')!.textContent).toBe(group.path);
    fireEvent.click(screen.getByText('Back'));
    expect(screen.getByText('npm-cache')).toBeTruthy();
    key('1');
    key('2');
    expect(document.querySelector('.explorer-breadcrumb')).toBeNull();
  });
});

describe('stale actions and notices', () => {
  it("turns the advisor's action off once its item went into the vault, and a new scan's item acts again", async () => {
    await scanned();
    fake.commands.vault_move = (a) => ({ id: 1, original_path: a.path, vault_path: '/v', name: 'npm-cache', size_bytes: 3 * GB, moved_at: '', expires_at: '', category: a.category });
    key('2');
    fireEvent.click(screen.getByText('npm-cache', { selector: '.item-name' }));
    const action = () => document.querySelector('.detail-panel .detail-action-btn-context') as HTMLButtonElement;
    fireEvent.click(action());
    fireEvent.click(within(screen.getByRole('dialog')).getByText('Proceed'));
    expect(await screen.findByText(/^Moved "npm-cache" to vault/)).toBeTruthy();
    expect(action().disabled).toBe(true);
    expect(document.querySelector('.detail-panel .estimated-recovery')!.textContent).toBe('Moved to the Recovery Vault');
    fireEvent.click(action());
    expect(screen.queryByRole('dialog')).toBeNull();
    // Restored and scanned again, the item is there to move once more.
    key('r');
    await waitFor(() => expect(fake.callsOf('scan_storage')).toHaveLength(2));
    fireEvent.click(await screen.findByText('npm-cache', { selector: '.item-name' }));
    expect(action().disabled).toBe(false);
  });

  it('lets the reload notice go once a scan brings a new result, and keeps it after a failed one', async () => {
    window.history.replaceState(null, '', '/index.html?reloaded=crashed');
    try {
      onboard();
      fake.commands.scan_storage = () => Promise.reject('walk failed');
      render(<App />);
      const notice = () => document.querySelector('.reload-notice')?.textContent ?? null;
      expect(notice()).toContain('a new scan is needed');
      key('r');
      expect(await screen.findByText('Scan Error: walk failed')).toBeTruthy();
      expect(notice()).toContain('a new scan is needed');
      fake.commands.scan_storage = () => result();
      key('r');
      await screen.findByText('Storage Overview');
      await waitFor(() => expect(notice()).toBeNull());
    } finally {
      window.history.replaceState(null, '', '/index.html');
    }
  });
});

describe('screens in the shell', () => {
  it("opens a file's treemap tile as the item itself, not as a folder to list", async () => {
    const video = makeItem({ name: 'holiday.mp4', path: '/h/Downloads/holiday.mp4', size_bytes: 9 * GB, category: 'Downloads', file_count: 1, largest_files: [] });
    fake.commands.scan_storage = () => makeResult([video, cacheA]);
    fake.commands.get_item_children = () => [];
    onboard();
    render(<App />);
    fireEvent.click(screen.getByText('Start Deep Scan'));
    await screen.findByText('Storage Overview');
    key('2');
    fireEvent.click(screen.getByText('Treemap View'));
    fireEvent.click(document.querySelectorAll('.treemap-svg g')[0]);
    expect(screen.getByText('List View').className).toContain('active');
    expect(document.querySelector('.detail-panel .detail-path-inline')!.textContent).toBe(video.path);
    expect(document.querySelector('.explorer-item.selected .item-name')!.textContent).toBe('holiday.mp4');
    expect(document.querySelector('.explorer-breadcrumb')).toBeNull();
    expect(fake.callsOf('get_item_children')).toHaveLength(0);
    expect(document.querySelector('.toast')).toBeNull();
    // A folder's tile still opens its contents.
    fireEvent.click(screen.getByText('Treemap View'));
    fireEvent.click(document.querySelectorAll('.treemap-svg g')[1]);
    await waitFor(() => expect(fake.callsOf('get_item_children')).toHaveLength(1));
    expect(fake.callsOf('get_item_children')[0].args).toEqual({ path: cacheA.path });
  });

  it('opens every screen at its top', async () => {
    await scanned();
    const main = document.querySelector('.main-content') as HTMLElement;
    main.scrollTop = 700;
    key('2');
    expect(main.scrollTop).toBe(0);
    main.scrollTop = 400;
    fireEvent.click(screen.getByText('Treemap View'));
    expect(main.scrollTop).toBe(0);
    main.scrollTop = 300;
    key(',');
    expect(main.scrollTop).toBe(0);
  });

  it('keeps Tab inside an open dialog and gives the focus back when it closes', async () => {
    await scanned();
    const apply = screen.getAllByText('Apply')[0];
    apply.focus();
    fireEvent.click(apply);
    const dialog = screen.getByRole('dialog');
    const [cancel, proceed] = [within(dialog).getByText('Cancel'), within(dialog).getByText('Proceed')];
    // From behind the dialog, Tab enters it; at either end it wraps around.
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(document.activeElement).toBe(cancel);
    proceed.focus();
    fireEvent.keyDown(proceed, { key: 'Tab' });
    expect(document.activeElement).toBe(cancel);
    fireEvent.keyDown(cancel, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(proceed);
    fireEvent.click(cancel);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(apply);
  });

  it.each([
    ['A', 'is healthy.'],
    ['B', 'is in good shape.'],
    ['C', 'needs attention.'],
  ])('greets a grade %s with "your computer %s"', async (grade, state) => {
    fake.commands.scan_storage = () => makeResult([cacheA], { health_grade: grade });
    onboard();
    render(<App />);
    fireEvent.click(screen.getByText('Start Deep Scan'));
    await screen.findByText('Storage Overview');
    expect(document.querySelector('.greeting-text')!.textContent).toMatch(new RegExp(`, your (computer|PC|Mac) ${state.replace('.', '\\.')}$`));
  });
});

describe('drilled folders in the shell', () => {
  const child = (name: string) => makeItem({ name, path: `${cacheA.path}/${name}`, category: 'Drill-down', size_bytes: GB });
  const rowOf = (name: string) => screen.getByText(name, { selector: '.item-name' }).closest('.explorer-item') as HTMLElement;
  const names = () => [...document.querySelectorAll('.explorer-item .item-name')].map((n) => n.textContent);

  it('takes a child moved to the vault out of the drilled list, singly and as a batch', async () => {
    fake.commands.get_item_children = () => [child('blob-1'), child('blob-2'), child('blob-3')];
    fake.commands.vault_move = (a) => ({ id: 1, original_path: a.path, vault_path: '/v', name: 'x', size_bytes: GB, moved_at: '', expires_at: '', category: a.category });
    await scanned();
    key('2');
    fireEvent.click(within(rowOf('npm-cache')).getByTitle('Explore contents'));
    await screen.findByText('blob-1');
    expect(screen.getByText('3 items safe to clean')).toBeTruthy();
    fireEvent.click(within(rowOf('blob-1')).getByText('Move to Vault'));
    fireEvent.click(screen.getByText('Proceed'));
    expect(await screen.findByText('Moved "blob-1" to vault (1.0 GB recoverable for 14 days)')).toBeTruthy();
    expect(names()).toEqual(['blob-2', 'blob-3']);
    expect(document.querySelector('.breadcrumb-path')!.textContent).toBe(cacheA.path);
    fireEvent.click(screen.getByText('🟢 Clean All Safe Items → 2.0 GB'));
    fireEvent.click(screen.getByText('Proceed'));
    expect(await screen.findByText('Cleaned 2 items → 2.0 GB moved to Recovery Vault')).toBeTruthy();
    expect(names()).toEqual([]);
    // Each child goes into the vault under its folder's own category.
    expect(fake.callsOf('vault_move').map((c) => [c.args.path, c.args.category])).toEqual([
      [`${cacheA.path}/blob-1`, cacheA.category],
      [`${cacheA.path}/blob-2`, cacheA.category],
      [`${cacheA.path}/blob-3`, cacheA.category],
    ]);
    // The top-level list is the scan's, untouched by the children's moves.
    fireEvent.click(screen.getByText('Back'));
    expect(screen.getByText('npm-cache')).toBeTruthy();
  });

  it('keeps a child whose move failed', async () => {
    fake.commands.get_item_children = () => [child('blob-1')];
    fake.commands.vault_move = () => Promise.reject('Source path does not exist');
    await scanned();
    key('2');
    fireEvent.click(within(rowOf('npm-cache')).getByTitle('Explore contents'));
    await screen.findByText('blob-1');
    fireEvent.click(within(rowOf('blob-1')).getByText('Move to Vault'));
    fireEvent.click(screen.getByText('Proceed'));
    expect(await screen.findByText('Failed to move "blob-1": Source path does not exist')).toBeTruthy();
    expect(names()).toEqual(['blob-1']);
  });

  it('shows an empty list and the error when a drill-down fails, never the previous folder', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fake.commands.get_item_children = (a) => (a.path === cacheA.path ? [child('blob-1')] : Promise.reject(`Path does not exist: ${a.path}`));
    await scanned();
    key('2');
    fireEvent.click(within(rowOf('npm-cache')).getByTitle('Explore contents'));
    await screen.findByText('blob-1');
    fireEvent.click(screen.getByText('Back'));
    fireEvent.click(within(rowOf('Temp')).getByTitle('Explore contents'));
    expect(await screen.findByText(`Failed to explore contents: Path does not exist: ${cacheB.path}`)).toBeTruthy();
    expect(document.querySelector('.breadcrumb-path')!.textContent).toBe(cacheB.path);
    expect(names()).toEqual([]);
    expect(document.querySelector('.batch-clean-bar')).toBeNull();

    // The same from a treemap tile: the first drill works, then a file's tile.
    fireEvent.click(screen.getByText('Back'));
    fireEvent.click(within(rowOf('npm-cache')).getByTitle('Explore contents'));
    await screen.findByText('blob-1');
    fireEvent.click(screen.getByText('Treemap View'));
    fireEvent.click(document.querySelectorAll('.treemap-svg g')[3]);
    await waitFor(() => expect(screen.getAllByText(`Failed to explore contents: Path does not exist: ${cacheC.path}`)).toHaveLength(1));
    expect(document.querySelector('.breadcrumb-path')!.textContent).toBe(cacheC.path);
    expect(names()).toEqual([]);
    expect(err).toHaveBeenCalledWith('Failed to drill down:', `Path does not exist: ${cacheC.path}`);
    err.mockRestore();
  });
});

describe('vault screen in the shell', () => {
  it('reports restore, delete, purge and emptying in toasts', async () => {
    onboard();
    const rec = { id: 5, original_path: '/h/x', vault_path: '/v/x', name: 'x', size_bytes: GB, moved_at: '', expires_at: '2999-01-01T00:00:00Z', category: 'Developer' };
    fake.commands.vault_list = () => [rec];
    fake.commands.vault_restore = () => Promise.reject('Vault file no longer exists');
    fake.commands.vault_delete_permanently = () => GB;
    fake.commands.vault_purge = () => 0;
    fake.commands.vault_purge_all = () => 3 * GB;
    render(<App />);
    key('3');
    await screen.findByText('Delete Now');
    fireEvent.click(screen.getByText('Restore'));
    expect(await screen.findByText('Restore failed: Vault file no longer exists')).toBeTruthy();
    fireEvent.click(screen.getByText('Delete Now'));
    fireEvent.click(screen.getByText('Delete Permanently'));
    expect(await screen.findByText('Permanently deleted — 1.0 GB freed')).toBeTruthy();
    fireEvent.click(screen.getByText('Purge Expired'));
    expect(await screen.findByText('Purged expired items, freed 0 B')).toBeTruthy();
    fireEvent.click(screen.getByText('Empty Vault — Free 1.0 GB'));
    fireEvent.click(screen.getByText('Empty Vault'));
    expect(await screen.findByText('Vault emptied — 3.0 GB permanently freed')).toBeTruthy();
    expect(fake.callsOf('vault_delete_permanently')[0].args).toEqual({ id: 5 });
    expect(fake.callsOf('vault_list')).toHaveLength(4);
    fake.commands.vault_restore = () => null;
    fireEvent.click(screen.getByText('Restore'));
    expect(await screen.findByText('Item restored to original location')).toBeTruthy();
    expect(screen.getByText('Your vault is empty. All space has been reclaimed.')).toBeTruthy();
  });

  it('keeps the actions waiting while a vault command runs, and says what it is doing', async () => {
    onboard();
    const rec = (id: number, name: string) => ({ id, original_path: `/h/${name}`, vault_path: `/v/${name}`, name, size_bytes: GB, moved_at: '', expires_at: '2999-01-01T00:00:00Z', category: 'Developer' });
    fake.commands.vault_list = () => [rec(5, 'a'), rec(6, 'b')];
    let emptied: (v: number) => void = () => undefined;
    fake.commands.vault_purge_all = () => new Promise((r) => (emptied = r));
    render(<App />);
    key('3');
    fireEvent.click(await screen.findByText('Empty Vault — Free 2.0 GB'));
    fireEvent.click(screen.getByText('Empty Vault'));
    expect(await screen.findByText('Emptying the vault...')).toBeTruthy();
    const actions = [...document.querySelectorAll<HTMLButtonElement>('.restore-btn, .delete-perm-btn, .purge-btn, .purge-all-btn')];
    expect(actions).toHaveLength(6);
    expect(actions.every((b) => b.disabled)).toBe(true);
    fireEvent.click(screen.getAllByText('Restore')[0]);
    fireEvent.click(screen.getByText('Purge Expired'));
    expect(fake.names().filter((n) => n === 'vault_restore' || n === 'vault_purge')).toEqual([]);
    fake.commands.vault_list = () => [];
    await act(async () => emptied(2 * GB));
    expect(await screen.findByText('Vault emptied — 2.0 GB permanently freed')).toBeTruthy();
    expect(await screen.findByText('Your vault is empty. All space has been reclaimed.')).toBeTruthy();
    expect(screen.queryByText('Emptying the vault...')).toBeNull();
  });

  it.each([
    ['Restore', null, 'vault_restore', 'Restore failed: '],
    ['Delete Now', 'Delete Permanently', 'vault_delete_permanently', 'Delete failed: '],
  ])('"%s" of an entry that is no longer in the vault says so in plain words and drops its row', async (button, confirm, cmd, prefix) => {
    onboard();
    const rec = (id: number, name: string) => ({ id, original_path: `/h/${name}`, vault_path: `/v/${name}`, name, size_bytes: GB, moved_at: '', expires_at: '2999-01-01T00:00:00Z', category: 'Developer' });
    fake.commands.vault_list = () => [rec(5, 'gone'), rec(6, 'kept')];
    fake.commands[cmd] = () => Promise.reject('Vault item not found: Query returned no rows');
    render(<App />);
    key('3');
    await screen.findByText('gone');
    fake.commands.vault_list = () => [rec(6, 'kept')];
    fireEvent.click(screen.getAllByText(button)[0]);
    if (confirm) fireEvent.click(screen.getByText(confirm));
    expect(await screen.findByText(`${prefix}This item is no longer in the vault`)).toBeTruthy();
    expect(screen.queryByText(/Query returned no rows/)).toBeNull();
    await waitFor(() => expect(screen.queryByText('gone')).toBeNull());
    expect(screen.getByText('kept')).toBeTruthy();
  });

  it('asks before deleting for good and sends nothing on Cancel', async () => {
    onboard();
    const rec = { id: 5, original_path: '/h/x', vault_path: '/v/x', name: 'old-build', size_bytes: 2 * GB, moved_at: '', expires_at: '2999-01-01T00:00:00Z', category: 'Developer' };
    fake.commands.vault_list = () => [rec];
    render(<App />);
    key('3');
    fireEvent.click(await screen.findByText('Delete Now'));
    expect(screen.getByRole('dialog').textContent).toContain('old-build (2.0 GB) will be deleted for good.');
    fireEvent.click(screen.getByText('Cancel'));
    fireEvent.click(screen.getByText('Empty Vault — Free 2.0 GB'));
    expect(screen.getByRole('dialog').textContent).toContain('All 1 item in the vault, 2.0 GB in total, will be deleted for good.');
    fireEvent.click(document.querySelector('.modal-overlay')!);
    await act(async () => undefined);
    expect(fake.names().filter((n) => n.startsWith('vault_') && n !== 'vault_list')).toEqual([]);
    expect(screen.getByText('old-build')).toBeTruthy();
  });

  it.each([
    ['Delete Now', 'Delete Permanently', 'vault_delete_permanently', 'Permanently deleted — 1.0 GB freed'],
    ['Empty Vault — Free 1.0 GB', 'Empty Vault', 'vault_purge_all', 'Vault emptied — 1.0 GB permanently freed'],
  ])('"%s" reports its success before the list is reloaded', async (button, confirm, cmd, toast) => {
    onboard();
    const rec = { id: 5, original_path: '/h/x', vault_path: '/v/x', name: 'x', size_bytes: GB, moved_at: '', expires_at: '2999-01-01T00:00:00Z', category: 'Developer' };
    fake.commands.vault_list = () => [rec];
    fake.commands[cmd] = () => GB;
    render(<App />);
    key('3');
    fireEvent.click(await screen.findByText(button));
    fake.commands.vault_list = () => new Promise(() => undefined);
    fireEvent.click(screen.getByText(confirm));
    expect(await screen.findByText(toast)).toBeTruthy();
    expect(fake.callsOf('vault_list')).toHaveLength(2);
    expect(screen.getByText('Loading vault...')).toBeTruthy();
  });

  it.each([
    ['Empty Vault — Free 2.0 GB', 'Empty Vault', 'vault_purge_all', 'Failed to empty vault: '],
    ['Purge Expired', null, 'vault_purge', 'Purge failed: '],
  ])('"%s" that could not remove every entry says so and lists what stays', async (button, confirm, cmd, prefix) => {
    onboard();
    const rec = (id: number, name: string) => ({ id, original_path: `/h/${name}`, vault_path: `/v/${name}`, name, size_bytes: GB, moved_at: '', expires_at: '2000-01-01T00:00:00Z', category: 'Developer' });
    fake.commands.vault_list = () => [rec(5, 'gone'), rec(6, 'stuck')];
    const failure = 'Failed to clear vault: 1 of 2 entries could not be removed and stay in the vault with their records; 1 removed, 1073741824 bytes freed. Staying: /v/stuck (Permission denied)';
    fake.commands[cmd] = () => Promise.reject(failure);
    render(<App />);
    key('3');
    fireEvent.click(await screen.findByText(button));
    fake.commands.vault_list = () => [rec(6, 'stuck')];
    if (confirm) fireEvent.click(screen.getByText(confirm));
    expect(await screen.findByText(prefix + failure)).toBeTruthy();
    await waitFor(() => expect(screen.queryByText('gone')).toBeNull());
    expect(screen.getByText('stuck')).toBeTruthy();
    expect(screen.queryByText(/Vault emptied|Purged expired/)).toBeNull();
  });

  it('keeps "Purge Expired" reporting after the reload', async () => {
    onboard();
    fake.commands.vault_list = () => [{ id: 5, original_path: '/h/x', vault_path: '/v/x', name: 'x', size_bytes: GB, moved_at: '', expires_at: '2000-01-01T00:00:00Z', category: 'Developer' }];
    fake.commands.vault_purge = () => GB;
    render(<App />);
    key('3');
    await screen.findByText('Purge Expired');
    let relisted: (v: unknown[]) => void = () => undefined;
    fake.commands.vault_list = () => new Promise((r) => (relisted = r));
    fireEvent.click(screen.getByText('Purge Expired'));
    await waitFor(() => expect(fake.callsOf('vault_list')).toHaveLength(2));
    expect(screen.queryByText('Purged expired items, freed 1.0 GB')).toBeNull();
    await act(async () => relisted([]));
    expect(await screen.findByText('Purged expired items, freed 1.0 GB')).toBeTruthy();
  });
});
