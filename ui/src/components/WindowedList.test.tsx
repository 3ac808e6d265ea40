import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { GB, makeItem, makeResult } from '../test/fixtures';
import { StorageExplorer } from './Explorer';
import { WindowedList } from './WindowedList';

// jsdom lays nothing out: a scroller 600 px high, rows of 60 px (64 with the
// gap) unless a row says otherwise, and positions that follow scrollTop.
const VIEW = 600;
let scroller: HTMLElement | null = null;
let rowHeight = 60;
beforeEach(() => {
  rowHeight = 60;
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    const tall = this.querySelector('[data-h]');
    return tall ? Number(tall.getAttribute('data-h')) : rowHeight;
  });
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this === scroller ? VIEW : 0;
  });
  // The scroller holds the list alone: its padding and the rows drawn.
  vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(function (this: HTMLElement) {
    const box = this === scroller ? (this.firstElementChild as HTMLElement | null) : null;
    if (!box) return 0;
    const rows = Array.from(box.children).reduce((sum, row) => sum + (row as HTMLElement).offsetHeight + 4, 0);
    return parseFloat(box.style.paddingTop) + rows + parseFloat(box.style.paddingBottom);
  });
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const top = this === scroller ? 0 : -(scroller?.scrollTop ?? 0);
    return { top, bottom: top, left: 0, right: 0, width: 0, height: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  scroller = null;
});

function inScroller(ui: React.ReactElement) {
  const view = render(<div style={{ overflowY: 'auto' }}>{ui}</div>);
  scroller = view.container.firstElementChild as HTMLElement;
  // What the browser's first layout of the scroller reports.
  act(() => {
    fireEvent.scroll(scroller!);
  });
  return view;
}

function scrollTo(top: number) {
  act(() => {
    scroller!.scrollTop = top;
    fireEvent.scroll(scroller!);
  });
}

const drawn = () => Array.from(document.querySelectorAll('.rows > .windowed-row')).map((r) => r.textContent);

describe('WindowedList', () => {
  const items = Array.from({ length: 4000 }, (_, i) => `row ${i}`);
  const list = (over: Partial<Parameters<typeof WindowedList<string>>[0]> = {}) => (
    <WindowedList className="rows" items={items} identity={(s) => s} renderRow={(s) => <span>{s}</span>} estimate={64} gap={4} margin={200} {...over} />
  );

  it('draws the rows in view and a margin, and keeps the height of the rest as padding', () => {
    inScroller(list());
    // 600 px of view and 200 px below it: rows 0-12 (13 × 64 = 832 px).
    expect(drawn()).toEqual(Array.from({ length: 13 }, (_, i) => `row ${i}`));
    const box = document.querySelector('.rows') as HTMLElement;
    expect(box.style.paddingTop).toBe('0px');
    expect(box.style.paddingBottom).toBe(`${(4000 - 13) * 64}px`);

    scrollTo(100_000); // row 1562 at the top
    const rows = drawn();
    expect(rows[0]).toBe(`row ${Math.floor((100_000 - 200) / 64)}`);
    expect(rows).toContain('row 1562');
    expect(rows).toContain(`row ${Math.floor((100_000 + VIEW) / 64)}`);
    expect(rows.length).toBeLessThan(20);
    expect(box.style.paddingTop).toBe(`${Math.floor((100_000 - 200) / 64) * 64}px`);

    scrollTo(4000 * 64);
    expect(drawn().at(-1)).toBe('row 3999');
    expect(box.style.paddingBottom).toBe('0px');
  });

  it('measures rows of other heights, moving the rows below them', () => {
    inScroller(list({ renderRow: (s) => (s === 'row 2' ? <span data-h="200">{s}</span> : <span>{s}</span>) }));
    const box = document.querySelector('.rows') as HTMLElement;
    expect(box.style.paddingBottom).toBe(`${(4000 - drawn().length) * 64}px`);
    // Row 2 is 204 px with its gap: everything below it lies 140 px further down.
    scrollTo(64 * 50);
    expect(drawn()[0]).toBe(`row ${Math.floor((64 * 50 - 200 - 140) / 64)}`);
  });

  it('keeps the row at the top of the view in place when the rows above it turn out shorter', () => {
    inScroller(list({ estimate: 100 }));
    // The first 30 rows, drawn before the first placing, are measured (64
    // px); the rest count at 100 px. The view's top then lies 80 px into
    // row 1010, which starts at 30 × 64 + 980 × 100.
    scrollTo(100_000);
    // Drawn and measured, the rows above it turned out shorter: the view
    // moved up with them, and still lies 80 px below the top of row 1010.
    const rows = drawn();
    const box = document.querySelector('.rows') as HTMLElement;
    const top1010 = parseFloat(box.style.paddingTop) + rows.indexOf('row 1010') * 64;
    expect(rows).toContain('row 1010');
    expect(scroller!.scrollTop).toBeLessThan(100_000);
    expect(scroller!.scrollTop - top1010).toBe(80);
  });

  it('follows a list that grows shorter, as after a filter or a move', () => {
    const view = inScroller(list());
    scrollTo(64 * 3000);
    view.rerender(<div style={{ overflowY: 'auto' }}>{list({ items: items.slice(0, 5) })}</div>);
    expect(drawn().every((r) => Number(r!.split(' ')[1]) < 5)).toBe(true);
    // The browser brings the scroll position back within the shorter list.
    scrollTo(0);
    expect(drawn()).toEqual(items.slice(0, 5));
    expect((document.querySelector('.rows') as HTMLElement).style.paddingBottom).toBe('0px');
  });

  it('goes to the last row with one End, the first with one Home, and a page with Page Down and Page Up', () => {
    // Rows turn out taller than the estimate: the list grows as the rows at
    // the end are measured, and End still ends at the last row.
    inScroller(list({ estimate: 40 }));
    const key = (k: string, target: Element = document.body) => act(() => void fireEvent.keyDown(target, { key: k }));
    const bottom = () => scroller!.scrollHeight - VIEW;
    key('End');
    expect(drawn().at(-1)).toBe('row 3999');
    expect(scroller!.scrollTop).toBe(bottom());
    expect(bottom()).toBeGreaterThan(3990 * 40);
    const box = document.querySelector('.rows') as HTMLElement;
    expect(box.style.paddingBottom).toBe('0px');
    key('Home');
    expect(scroller!.scrollTop).toBe(0);
    expect(drawn()[0]).toBe('row 0');
    key('PageDown');
    expect(scroller!.scrollTop).toBe(VIEW - 40);
    key('PageDown', scroller!.querySelector('.windowed-row span')!);
    expect(scroller!.scrollTop).toBe(2 * (VIEW - 40));
    key('PageUp');
    expect(scroller!.scrollTop).toBe(VIEW - 40);
    // Keys typed into a field, or with a modifier, are not the list's.
    const field = document.createElement('input');
    scroller!.appendChild(field);
    key('End', field);
    act(() => void fireEvent.keyDown(document.body, { key: 'End', ctrlKey: true }));
    expect(scroller!.scrollTop).toBe(VIEW - 40);
  });

  it('draws each row once while placing and measuring it, and names the items once per list', () => {
    const identity = vi.fn((s: string) => s);
    const renderRow = vi.fn((s: string) => <span>{s}</span>);
    // Rows turn out shorter than the estimate: measured, they move, and the
    // rows in view are fewer than those drawn first.
    inScroller(list({ identity, renderRow, estimate: 100 }));
    expect(identity).toHaveBeenCalledTimes(4000);
    expect(renderRow).toHaveBeenCalledTimes(30);
    expect(drawn()).toHaveLength(13);
    // Scrolled: only the rows that were not in the page are drawn.
    for (const top of [64 * 5, 64 * 40]) {
      const before = new Set(drawn());
      const calls = renderRow.mock.calls.length;
      scrollTo(top);
      expect(renderRow.mock.calls.length - calls).toBe(drawn().filter((r) => !before.has(r)).length);
    }
    expect(identity).toHaveBeenCalledTimes(4000);
  });

  it('numbers items that share an identity instead of dropping one', () => {
    inScroller(list({ items: ['same', 'same', 'other'], renderRow: (s, i) => <span>{`${s}${i}`}</span> }));
    expect(drawn()).toEqual(['same0', 'same1', 'other2']);
  });
});

describe('StorageExplorer with thousands of items', () => {
  it('draws a screenful of rows, and selecting, moving and the batch bar work on the whole list', () => {
    rowHeight = 80; // the explorer's estimate, its gap included
    const items = Array.from({ length: 4000 }, (_, i) => makeItem({ name: `item-${i}`, path: `/h/item-${i}`, size_bytes: GB }));
    const onMoveToVault = vi.fn();
    const onBatchClean = vi.fn();
    inScroller(
      <StorageExplorer result={makeResult(items)} children={[]} childrenLoading={false} onMoveToVault={onMoveToVault} onBatchClean={onBatchClean} onDrillDown={vi.fn()} />,
    );
    const rows = document.querySelectorAll('.explorer-item');
    expect(rows.length).toBeGreaterThan(5);
    expect(rows.length).toBeLessThan(60);
    expect(screen.getByText('4000 items safe to clean')).toBeTruthy();

    scrollTo(84 * 2500);
    expect(screen.queryByText('item-0')).toBeNull();
    fireEvent.click(screen.getByText('item-2500'));
    expect(document.querySelector('.detail-panel .detail-path-inline')!.textContent).toBe('/h/item-2500');
    expect(document.querySelector('.explorer-item.selected .item-name')!.textContent).toBe('item-2500');
    const row = screen.getByText('item-2501').closest('.explorer-item') as HTMLElement;
    fireEvent.click(row.querySelector('.vault-btn')!);
    expect(onMoveToVault).toHaveBeenCalledWith(items[2501]);
    fireEvent.click(screen.getByText(/^🟢 Clean All Safe Items/));
    expect(onBatchClean.mock.calls[0][0]).toHaveLength(4000);
  });
});
