import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { GB, makeItem, makeResult } from '../test/fixtures';
import { withPageStyles } from '../test/styleSheet';
import { sliceTreemapLayout } from '../explorer';
import { StorageExplorer, TreemapView } from './Explorer';

const a = makeItem({ name: 'cache-a', size_bytes: 3 * GB, category: 'Developer', evidence: ['✓ rebuilds', '✗ in use'], why_recommended: 'Because.' });
const b = makeItem({ name: 'cache-b', size_bytes: 2 * GB, category: 'Developer' });
const keys = makeItem({
  name: '.ssh',
  size_bytes: 1 * GB,
  category: 'Documents',
  safety: 'Protected',
  safety_score: 0,
  recommendation: 'Do Not Touch',
  what_if_wrong: 'N/A — Quorvane will not allow removal of this item.',
  depends_on: ['git', 'ssh'],
  last_accessed_days: 0,
});
const group = makeItem({ name: 'PDF Documents (12 .pdf files)', path: '/h/Documents', size_bytes: GB, category: 'Documents', safety: 'Review', recommendation: 'Review First' });
const result = makeResult([a, b, keys, group]);

function setup(over: Partial<Parameters<typeof StorageExplorer>[0]> = {}) {
  const props = {
    result,
    children: [] as typeof result.items,
    childrenLoading: false,
    onMoveToVault: vi.fn(),
    onBatchClean: vi.fn(),
    onDrillDown: vi.fn(),
    ...over,
  };
  const view = render(<StorageExplorer {...props} />);
  return { ...props, ...view };
}

describe('StorageExplorer', () => {
  it('filters, drills, goes back to the filtered list and clears with "All"', () => {
    const child = makeItem({ name: 'inner', category: 'Drill-down' });
    const p = setup({ children: [child] });
    fireEvent.click(screen.getByText('Documents'));
    expect(screen.queryByText('cache-a')).toBeNull();
    fireEvent.click(screen.getAllByTitle('Explore contents')[0]);
    expect(p.onDrillDown).toHaveBeenCalledWith(keys.path);
    expect(screen.getByText('inner')).toBeTruthy();
    expect(document.querySelector('.breadcrumb-path')!.textContent).toBe(keys.path);
    fireEvent.click(screen.getByText('Back'));
    expect(p.onDrillDown).toHaveBeenCalledTimes(1);
    expect(screen.getByText('.ssh')).toBeTruthy();
    expect(screen.queryByText('cache-a')).toBeNull();
    fireEvent.click(screen.getAllByTitle('Explore contents')[0]);
    fireEvent.click(screen.getByText('All'));
    expect(screen.getByText('cache-a')).toBeTruthy();
    expect(document.querySelector('.explorer-breadcrumb')).toBeNull();
  });

  it('offers the batch bar for two safe items and moves only what may move', () => {
    const p = setup();
    expect(screen.getByText('2 items safe to clean')).toBeTruthy();
    fireEvent.click(screen.getByText('🟢 Clean All Safe Items → 5.0 GB'));
    expect(p.onBatchClean).toHaveBeenCalledWith([a, b]);
    // Rows: a, b and the protected and group rows without a move button.
    expect(screen.getAllByText('Move to Vault')).toHaveLength(2);
    fireEvent.click(screen.getAllByText('Move to Vault')[0]);
    expect(p.onMoveToVault).toHaveBeenCalledWith(a);
    expect(document.querySelector('.detail-panel')).toBeNull();
  });

  it('explains a protected item without an action', () => {
    setup();
    fireEvent.click(screen.getByText('.ssh'));
    const panel = document.querySelector('.detail-panel') as HTMLElement;
    expect(panel.textContent).toContain('🚫 Protected — Cannot be removed');
    expect(panel.querySelector('.detail-action-btn-context')).toBeNull();
    expect(panel.querySelector('.what-if-wrong')).toBeNull();
    expect([...panel.querySelectorAll('.dep-tag')].map((t) => t.textContent)).toEqual(['git', 'ssh']);
    expect(screen.getByText('Last accessed 0 days ago')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Close'));
    expect(document.querySelector('.detail-panel')).toBeNull();
  });

  it('explains a safe item with evidence and moves it from the panel', () => {
    const p = setup();
    fireEvent.click(screen.getByText('cache-a'));
    const panel = document.querySelector('.detail-panel') as HTMLElement;
    expect([...panel.querySelectorAll('.evidence-item')].map((e) => e.className)).toEqual(['evidence-item evidence-pass', 'evidence-item evidence-fail']);
    expect(panel.querySelector('.why-recommended-text')!.textContent).toBe('Because.');
    // One of its checks failed: what it loses is the scan's own word, not "nothing".
    expect(panel.textContent).not.toContain('Nothing permanent');
    expect(panel.textContent).toContain('You lose:None.');
    fireEvent.click(screen.getByText('🟢 Clean Cache'));
    expect(p.onMoveToVault).toHaveBeenCalledWith(a);
  });

  it('offers no second move from the panel of an item that went into the vault', () => {
    const p = setup();
    fireEvent.click(screen.getByText('cache-a'));
    const action = () => screen.getByText('🟢 Clean Cache') as HTMLButtonElement;
    expect(action().disabled).toBe(false);
    expect(document.querySelector('.estimated-recovery')!.textContent).toBe('Estimated Recovery: 3.0 GB');
    // Moved: the row leaves the result, the panel stays with its action off.
    p.rerender(<StorageExplorer {...p} result={makeResult([b, keys, group])} moved={new Set([a])} />);
    expect(document.querySelector('.detail-panel')).not.toBeNull();
    expect(action().disabled).toBe(true);
    expect(document.querySelector('.estimated-recovery')!.textContent).toBe('Moved to the Recovery Vault');
    fireEvent.click(action());
    expect(p.onMoveToVault).not.toHaveBeenCalled();
    // Another item's panel still acts.
    fireEvent.click(screen.getByText('cache-b'));
    expect(action().disabled).toBe(false);
  });

  it("draws the move button's hint in the page, beneath the dialogs' layer", () => {
    const unstyle = withPageStyles();
    try {
      setup();
      const button = screen.getAllByText('Move to Vault')[0];
      // No title: the web view keeps its own tooltip over the dialog the press opens.
      expect(button.hasAttribute('title')).toBe(false);
      expect(button.dataset.hint).toBe('Move to Recovery Vault');
      const rule = (selector: string) =>
        [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules]).find((r) => r instanceof CSSStyleRule && r.selectorText === selector) as CSSStyleRule;
      const hint = rule('.vault-btn[data-hint]:hover::after').style;
      expect(hint.content).toBe('attr(data-hint)');
      expect(Number(hint.zIndex)).toBeLessThan(Number(rule('.modal-overlay').style.zIndex));
      expect(hint.pointerEvents).toBe('none');
    } finally {
      unstyle();
    }
  });

  it('shows the loading line while a drilled folder loads', () => {
    setup({ childrenLoading: true, initialPath: '/h/x' });
    expect(screen.getByText('Scanning directory...')).toBeTruthy();
  });

  it('shows only the loading line while a load runs, also after Back to the top', () => {
    const p = setup({ childrenLoading: true, initialPath: '/h/x' });
    fireEvent.click(screen.getByText('Back'));
    expect(screen.getByText('Scanning directory...')).toBeTruthy();
    expect(screen.queryByText('cache-a')).toBeNull();
    p.rerender(
      <StorageExplorer result={result} children={[]} childrenLoading={false} onMoveToVault={p.onMoveToVault} onBatchClean={p.onBatchClean} onDrillDown={p.onDrillDown} />,
    );
    expect(screen.getByText('cache-a')).toBeTruthy();
  });
});

describe('TreemapView', () => {
  it('opens a tile by keyboard and shows its details while it has the focus', () => {
    const onItemClick = vi.fn();
    render(<TreemapView items={[a, b]} onItemClick={onItemClick} />);
    const tile = screen.getByRole('button', { name: 'cache-b, 2.0 GB' });
    fireEvent.focus(tile);
    expect(document.querySelector('.treemap-tooltip strong')!.textContent).toBe('cache-b');
    fireEvent.keyDown(tile, { key: 'Enter' });
    expect(onItemClick).toHaveBeenCalledWith(b);
  });

  it('cuts an emoji name on a whole character', () => {
    // Two equal items: the first tile is 400 wide, so 57 UTF-16 units fit,
    // which would end in the middle of the 29th emoji.
    const film = makeItem({ name: '🎬'.repeat(30), size_bytes: GB });
    render(<TreemapView items={[film, makeItem({ name: 'other', size_bytes: GB })]} onItemClick={vi.fn()} />);
    expect(document.querySelector('.treemap-svg g text')!.textContent).toBe(`${'🎬'.repeat(28)}…`);
  });

  it('keeps every label inside its tile: cut at the edge, a size that does not fit left out', () => {
    // Eight equal items: full-height columns 100, 87.5, 76.6, 67, 58.6 and
    // 51.3 units wide, then a wide tile and a 62-unit one.
    const items = Array.from({ length: 8 }, (_, i) => makeItem({ name: `a-long-folder-name-${i}`, size_bytes: 1000 * 1024 ** 2 }));
    const tiles = sliceTreemapLayout(items, 800, 400);
    const unstyle = withPageStyles();
    try {
      render(<TreemapView items={items} onItemClick={vi.fn()} />);
      const groups = [...document.querySelectorAll('.treemap-svg g')];
      groups.forEach((g, i) => {
        const t = tiles[i];
        // The labels' viewport is the tile's own rectangle, which cuts them off at its edge.
        for (const text of g.querySelectorAll('text')) {
          const view = text.parentElement!;
          expect(view.tagName).toBe('svg');
          expect(getComputedStyle(view).overflow).toBe('hidden');
          expect(['x', 'y', 'width', 'height'].map((a) => Number(view.getAttribute(a)))).toEqual([t.x + 1, t.y + 1, t.width - 2, t.height - 2]);
        }
      });
      const sizeLine = (i: number) => groups[i].querySelectorAll('text')[1]?.textContent ?? null;
      expect(Math.round(tiles[4].width)).toBe(59);
      expect(sizeLine(4)).toBe('1000 MB');
      expect(Math.round(tiles[5].width)).toBe(51);
      expect(sizeLine(5)).toBeNull();
      expect(groups[5].querySelector('text')!.textContent).toBe('a-long-…');
    } finally {
      unstyle();
    }
  });

  it('draws at most 30 tiles, summarises the hovered one and reports clicks', () => {
    const items = Array.from({ length: 31 }, (_, i) => makeItem({ name: `n${i}`, size_bytes: (40 - i) * GB, description: `d${i}` }));
    const click = vi.fn();
    render(<TreemapView items={items} onItemClick={click} />);
    const groups = document.querySelectorAll('.treemap-svg g');
    expect(groups).toHaveLength(30);
    fireEvent.mouseEnter(groups[0]);
    expect(document.querySelector('.treemap-tooltip')!.textContent).toContain('d0');
    expect(groups[0].querySelector('rect')!.getAttribute('stroke')).toBe('#fff');
    fireEvent.mouseLeave(groups[0]);
    expect(document.querySelector('.treemap-tooltip')).toBeNull();
    fireEvent.click(groups[1]);
    expect(click).toHaveBeenCalledWith(items[1]);
  });
});

describe('the Storage Advisor by keyboard', () => {
  it('opens from a row that takes the focus, with Enter or Space; the row\'s own buttons keep their keys', () => {
    const p = setup();
    const row = screen.getByText('cache-b', { selector: '.item-name' }).closest('.explorer-item') as HTMLElement;
    row.focus();
    expect(document.activeElement).toBe(row);
    fireEvent.keyDown(row, { key: 'Enter' });
    expect(document.querySelector('.detail-panel')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Close'));
    const other = screen.getByText('cache-a', { selector: '.item-name' }).closest('.explorer-item') as HTMLElement;
    fireEvent.keyDown(other, { key: ' ' });
    expect(document.querySelector('.detail-panel .estimated-recovery')!.textContent).toBe('Estimated Recovery: 3.0 GB');
    fireEvent.keyDown(within(other).getByTitle('Explore contents'), { key: 'Enter' });
    expect(p.onDrillDown).not.toHaveBeenCalled();
  });
});
