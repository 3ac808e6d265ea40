import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { GB } from '../test/fixtures';
import type { ArchiveCandidate, VaultItem } from '../types';
import { daysUntil, RecoveryVaultView, SmartArchiveView, statusClass } from './VaultArchive';

const now = Date.parse('2026-01-10T12:00:00Z');

describe('daysUntil', () => {
  it.each([
    ['2026-01-10T13:00:00Z', 1],
    ['2026-01-10T12:30:00Z', 1],
    ['2026-01-11T12:01:00Z', 2],
    ['2026-01-10T12:00:00Z', 0],
    ['2026-01-10T11:00:00Z', 0],
  ])('%s is %d days away', (t, d) => expect(daysUntil(t, now)).toBe(d));
});

const vaultItem = (id: number, over: Partial<VaultItem> = {}): VaultItem => ({
  id,
  original_path: `/h/thing-${id}`,
  vault_path: `/h/.quorvane/vault/x_${id}`,
  name: `thing-${id}`,
  size_bytes: GB,
  moved_at: '2026-01-01T00:00:00Z',
  expires_at: '2999-01-01T00:00:00Z',
  category: 'Drill-down',
  ...over,
});

describe('RecoveryVaultView', () => {
  const handlers = () => ({ onRestore: vi.fn(), onPurge: vi.fn(), onPurgeAll: vi.fn(), onDeletePermanently: vi.fn() });

  it('shows an empty vault without actions', () => {
    render(<RecoveryVaultView items={[]} loading={false} {...handlers()} />);
    expect(screen.getByText('0 items · 0 B using space')).toBeTruthy();
    expect(screen.getByText('Your vault is empty. All space has been reclaimed.')).toBeTruthy();
    expect(document.querySelector('.vault-actions')).toBeNull();
  });

  it('lists items and hands each button to its handler', () => {
    const h = handlers();
    render(<RecoveryVaultView items={[vaultItem(4), vaultItem(7, { expires_at: '2000-01-01T00:00:00Z' })]} loading={false} {...h} />);
    expect(screen.getByText('2 items · 2.0 GB using space')).toBeTruthy();
    expect(document.querySelectorAll('.vault-item-meta')[1].textContent).toBe('0 days until auto-deletion · Drill-down');
    fireEvent.click(screen.getAllByText('Restore')[1]);
    fireEvent.click(screen.getAllByText('Delete Now')[0]);
    fireEvent.click(screen.getByText('Delete Permanently'));
    fireEvent.click(screen.getByText('Empty Vault — Free 2.0 GB'));
    fireEvent.click(screen.getByText('Empty Vault'));
    fireEvent.click(screen.getByText('Purge Expired'));
    expect(h.onRestore).toHaveBeenCalledWith(7);
    expect(h.onDeletePermanently).toHaveBeenCalledWith(4);
    expect(h.onPurgeAll).toHaveBeenCalledTimes(1);
    expect(h.onPurge).toHaveBeenCalledTimes(1);
  });

  describe.each([
    {
      what: 'Delete Now',
      open: () => fireEvent.click(screen.getAllByText('Delete Now')[1]),
      title: 'Delete for Good?',
      names: 'big-thing (3.0 GB) will be deleted for good.',
      confirm: 'Delete Permanently',
      called: (h: ReturnType<typeof handlers>) => h.onDeletePermanently,
      args: [9],
    },
    {
      what: 'Empty Vault',
      open: () => fireEvent.click(screen.getByText('Empty Vault — Free 4.0 GB')),
      title: 'Empty the Vault?',
      names: 'All 2 items in the vault, 4.0 GB in total, will be deleted for good.',
      confirm: 'Empty Vault',
      called: (h: ReturnType<typeof handlers>) => h.onPurgeAll,
      args: [],
    },
  ])('$what deletes for good, so it asks first', ({ open, title, names, confirm, called, args }) => {
    const items = () => [vaultItem(4), vaultItem(9, { name: 'big-thing', size_bytes: 3 * GB })];

    it('names what will go, and Cancel or a click beside the box changes nothing', () => {
      const h = handlers();
      render(<RecoveryVaultView items={items()} loading={false} {...h} />);
      open();
      const dialog = screen.getByRole('dialog', { name: title });
      expect(dialog.querySelector('.modal-body p')!.textContent).toBe(names);
      expect(dialog.closest('.modal-overlay')).toBeTruthy();
      expect([...dialog.querySelectorAll('.modal-actions button')].map((b) => b.className)).toEqual(['modal-cancel', 'modal-confirm modal-danger']);
      fireEvent.click(dialog.querySelector('h3')!);
      expect(screen.getByRole('dialog')).toBeTruthy();
      fireEvent.click(screen.getByText('Cancel'));
      expect(screen.queryByRole('dialog')).toBeNull();
      open();
      fireEvent.click(document.querySelector('.modal-overlay')!);
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(Object.values(h).every((f) => f.mock.calls.length === 0)).toBe(true);
      expect(document.querySelectorAll('.vault-item')).toHaveLength(2);
    });

    it('goes ahead only on the confirming button, once, and closes', () => {
      const h = handlers();
      render(<RecoveryVaultView items={items()} loading={false} {...h} />);
      open();
      expect(called(h)).not.toHaveBeenCalled();
      fireEvent.click(screen.getByText(confirm, { selector: '.modal-confirm' }));
      expect(called(h)).toHaveBeenCalledTimes(1);
      expect(called(h)).toHaveBeenCalledWith(...args);
      expect(screen.queryByRole('dialog')).toBeNull();
    });
  });

  it('shows the loading line in place of the list', () => {
    render(<RecoveryVaultView items={[vaultItem(1)]} loading {...handlers()} />);
    expect(screen.getByText('Loading vault...')).toBeTruthy();
    expect(screen.getByText('1 items · 1.0 GB using space')).toBeTruthy();
  });
});

const candidate: ArchiveCandidate = {
  path: '/h/Projects/webshop',
  name: 'webshop',
  size_bytes: 2 * GB,
  last_opened_days: 200,
  project_type: 'Node.js',
  status: 'Archive Recommended',
};

describe('SmartArchiveView', () => {
  function setup(over: Partial<Parameters<typeof SmartArchiveView>[0]> = {}) {
    const props = {
      candidates: [candidate],
      volumes: ['/Volumes/Backup'],
      loading: false,
      archiving: false,
      onScan: vi.fn(),
      onLoadVolumes: vi.fn(),
      onArchive: vi.fn(async () => '/Volumes/Backup/webshop'),
      onToast: vi.fn(),
      ...over,
    };
    render(<SmartArchiveView {...props} />);
    return props;
  }

  it('status classes', () => {
    expect(['Strong Archive Recommendation', 'Archive Recommended', 'Consider Archiving'].map(statusClass)).toEqual(['strong', 'recommended', 'consider']);
  });

  it('invites a scan when empty, and scans projects and volumes together', () => {
    const p = setup({ candidates: [] });
    expect(screen.getByText('Click "Scan for Projects" to find old projects that could be archived.')).toBeTruthy();
    expect(document.querySelector('.volume-selector')).toBeNull();
    fireEvent.click(screen.getByText('Scan for Projects'));
    expect(p.onScan).toHaveBeenCalled();
    expect(p.onLoadVolumes).toHaveBeenCalled();
  });

  it('needs a destination, shows the target and reports the verified copy', async () => {
    const p = setup();
    expect((screen.getByText('Move to External Drive').closest('button') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Archive Destination'), { target: { value: '/Volumes/Backup' } });
    fireEvent.click(screen.getByText('Move to External Drive'));
    expect(screen.getByRole('dialog').textContent).toContain('Will be copied to: /Volumes/Backup/webshop');
    fireEvent.click(screen.getByText('Archive Now'));
    expect(await screen.findByText('Archived')).toBeTruthy();
    expect(p.onArchive).toHaveBeenCalledWith('/h/Projects/webshop', '/Volumes/Backup');
    expect(p.onToast).toHaveBeenCalledWith('success', 'Archived "webshop" to /Volumes/Backup/webshop. Copy verified. Original is safe to remove.');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('keeps the dialog open after a failed copy', async () => {
    const p = setup({ onArchive: vi.fn(() => Promise.reject('Destination already exists: /Volumes/Backup/webshop')) });
    fireEvent.change(screen.getByLabelText('Archive Destination'), { target: { value: '/Volumes/Backup' } });
    fireEvent.click(screen.getByText('Move to External Drive'));
    fireEvent.click(screen.getByText('Archive Now'));
    await vi.waitFor(() => expect(p.onToast).toHaveBeenCalledWith('error', 'Archive failed: Destination already exists: /Volumes/Backup/webshop'));
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it('warns when no volume is mounted', () => {
    setup({ volumes: [] });
    expect(screen.getByText('No external drives detected')).toBeTruthy();
  });
});
