import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LeftOutNote } from './components/LeftOutNote';
import { leftOutOf, recordLeftOut, resetLeftOut } from './leftOut';

const silent = { place: '/home/u/Desktop', reason: 'does not answer (the file system it lies on stopped responding)' };

beforeEach(() => {
  resetLeftOut();
  window.sessionStorage.clear();
  delete (window as { webkit?: unknown }).webkit;
});
afterEach(() => vi.unstubAllGlobals());

describe('places an answer left out', () => {
  it('are read from the reply beside the value, per command, and a later whole answer clears them', async () => {
    window.history.replaceState(null, '', '/index.html#key=k1');
    vi.resetModules();
    const bridge = await import('./bridge');
    const leftOut = await import('./leftOut');
    let reply: unknown = { ok: true, value: [], left_out: [silent], events: [] };
    vi.stubGlobal('fetch', async () => ({ status: 200, json: async () => reply }));
    expect(await bridge.invoke('find_large_files', { minSizeMb: 1 })).toEqual([]);
    expect(leftOut.leftOutOf(['find_large_files'])).toEqual([silent]);
    expect(leftOut.leftOutOf(['detect_duplicates'])).toEqual([]);
    reply = { ok: true, value: [], events: [] };
    await bridge.invoke('find_large_files', { minSizeMb: 1 });
    expect(leftOut.leftOutOf(['find_large_files'])).toEqual([]);
  });

  it('are shown beside the result, and go when an answer leaves nothing out', () => {
    render(<LeftOutNote commands={['scan_storage', 'scan_storage_with_progress']} />);
    expect(document.querySelector('.left-out-note')).toBeNull();
    act(() => recordLeftOut('scan_storage', [silent, { place: 7 }]));
    expect(screen.getByText('Left out of this result:')).toBeTruthy();
    expect(document.querySelector('.left-out-note li')?.textContent).toBe(`${silent.place} ${silent.reason}`);
    expect(leftOutOf(['scan_storage'])).toEqual([silent]);
    act(() => recordLeftOut('scan_storage', undefined));
    expect(document.querySelector('.left-out-note')).toBeNull();
  });
});

describe('the screens', () => {
  it('show what the search left out beside its result', async () => {
    vi.doMock('./bridge', () => import('./test/fakeBridge'));
    vi.resetModules();
    const { fake } = await import('./test/fakeBridge');
    const { recordLeftOut: record } = await import('./leftOut');
    const { DuplicatesView } = await import('./components/ProbeScreens');
    fake.reset();
    fake.commands.detect_duplicates = () => {
      record('detect_duplicates', [silent]);
      return [];
    };
    render(<DuplicatesView />);
    fireEvent.click(screen.getByText('Find Duplicates'));
    expect(await screen.findByText('Left out of this result:')).toBeTruthy();
    expect(screen.getByText(silent.place)).toBeTruthy();
    vi.doUnmock('./bridge');
  });
});
