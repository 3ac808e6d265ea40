import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type ReactNode } from 'react';

/**
 * A long list that puts into the page only the rows in view and a margin
 * beyond, so that a result of thousands of items costs what a screenful
 * costs. Rows keep their natural, varying heights: each drawn row is measured
 * and remembered, and rows not drawn yet count at the estimate. The rows
 * scroll with the nearest scrolling ancestor (the main area), as a plain list
 * would; the space of the rows left out is kept as padding above and below.
 *
 * Home, End, Page Up and Page Down move the list here rather than in the
 * browser: WebKit scrolls for them in steps over a few frames, and the scroll
 * position set after measuring (below) ends that scroll after a few dozen
 * rows. End stays at the end while the rows it drew are measured and move
 * it, until the user scrolls, clicks or types.
 */
interface WindowedListProps<T> {
  items: readonly T[];
  className: string;
  /** What tells an item apart; items that share it are numbered in order. */
  identity: (item: T) => string;
  renderRow: (item: T, index: number) => ReactNode;
  /** Height of a row not measured yet, the gap after it included. */
  estimate?: number;
  /** The gap between rows that the list's own style sets. */
  gap?: number;
  /** Pixels drawn beyond the view above and below. */
  margin?: number;
}

// Until the first placing, and wherever nothing is laid out, this many rows
// are drawn from the top.
const FIRST_ROWS = 30;

function scrollParent(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === 'auto' || y === 'scroll') return p;
  }
  return null;
}

// Where the keys are the field's or the text's own.
function typing(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || target.closest('input, textarea, select, [contenteditable]') !== null;
}

// The part of the view a page key moves, as WebKit pages: most of the view,
// with some of it left in sight.
const pageStep = (view: number) => Math.max(view * 0.875, view - 40);

// Row i starts at tops[i]; tops[n] is the whole height.
function topsOf(keys: readonly string[], heights: ReadonlyMap<string, number>, estimate: number): number[] {
  const n = keys.length;
  const tops = new Array<number>(n + 1);
  tops[0] = 0;
  for (let i = 0; i < n; i++) tops[i + 1] = tops[i] + (heights.get(keys[i]) ?? estimate);
  return tops;
}

function rowKeys<T>(items: readonly T[], identity: (item: T) => string): string[] {
  const seen = new Map<string, number>();
  return items.map((item) => {
    const id = identity(item);
    const k = seen.get(id) ?? 0;
    seen.set(id, k + 1);
    return k === 0 ? id : `${id}\u0000${k}`;
  });
}

export function WindowedList<T>({ items, className, identity, renderRow, estimate = 84, gap = 4, margin = 800 }: WindowedListProps<T>) {
  const box = useRef<HTMLDivElement>(null);
  // Measured height of each row by key, the gap after it included. Kept
  // across filters, moves and widths: a row measured before is a better
  // guess than the estimate until it is drawn again.
  const heights = useRef(new Map<string, number>());
  const [range, setRange] = useState<[number, number]>([0, Math.min(items.length, FIRST_ROWS)]);
  const [, remeasured] = useReducer((n: number) => n + 1, 0);
  // Set by End until the user moves the list otherwise.
  const atEnd = useRef(false);
  const drawn = useRef<{ items: readonly T[] | null; renderRow: WindowedListProps<T>['renderRow'] | null; rows: Map<string, ReactNode> }>({
    items: null,
    renderRow: null,
    rows: new Map(),
  });
  // The scrolling ancestor, looked up once the list is in the page: asking
  // for every ancestor's style at each placing costs a style pass each time.
  const scroller = useRef<HTMLElement | null | undefined>(undefined);
  const findScroller = useCallback(() => {
    if (scroller.current === undefined && box.current) scroller.current = scrollParent(box.current);
    return scroller.current ?? null;
  }, []);

  // The list draws again for every placing and measuring of its rows, while
  // its items stay the same: their keys are made once per list.
  const keys = useMemo(() => rowKeys(items, identity), [items, identity]);
  const n = keys.length;
  const tops = topsOf(keys, heights.current, estimate);

  // A list that became shorter (a filter, a move) may leave the window past its end.
  const start = Math.min(range[0], n);
  const end = Math.min(Math.max(range[1], start), n);

  const current = useRef({ tops, keys, n, start, anchor: 0 });
  Object.assign(current.current, { tops, keys, n, start });

  const place = useCallback(() => {
    const el = box.current;
    if (!el) return;
    const c = current.current;
    const t = c.tops;
    const parent = findScroller();
    const view = parent ? parent.clientHeight : window.innerHeight;
    let start = 0;
    let end = Math.min(c.n, FIRST_ROWS);
    if (view > 0) {
      const listTop = el.getBoundingClientRect().top - (parent ? parent.getBoundingClientRect().top : 0);
      const viewTop = -listTop;
      // The first row whose bottom lies below the line, by halving.
      const firstBelow = (line: number, lo: number) => {
        let hi = c.n;
        while (lo < hi) {
          const mid = (lo + hi) >> 1;
          if (t[mid + 1] <= line) lo = mid + 1;
          else hi = mid;
        }
        return lo;
      };
      c.anchor = firstBelow(viewTop, 0);
      start = firstBelow(viewTop - margin, 0);
      end = Math.min(c.n, Math.max(start + 1, firstBelow(viewTop + view + margin, start) + 1));
    }
    setRange((r) => (r[0] === start && r[1] === end ? r : [start, end]));
  }, [margin, findScroller]);

  // Follow the scrolling and the size of the view and of the list (the
  // advisor opening beside it, a resized window).
  useLayoutEffect(() => {
    const el = box.current;
    const parent = findScroller();
    const target: HTMLElement | Window = parent ?? window;
    target.addEventListener('scroll', place, { passive: true });
    window.addEventListener('resize', place);
    let observer: ResizeObserver | undefined;
    if (el && typeof ResizeObserver !== 'undefined') {
      let width = el.clientWidth;
      observer = new ResizeObserver(() => {
        if (el.clientWidth !== width) {
          width = el.clientWidth;
          remeasured();
        }
        place();
      });
      observer.observe(el);
      if (parent) observer.observe(parent);
    }
    return () => {
      target.removeEventListener('scroll', place);
      window.removeEventListener('resize', place);
      observer?.disconnect();
    };
  }, [place]);

  useEffect(() => {
    const release = () => {
      atEnd.current = false;
    };
    const onKey = (e: KeyboardEvent) => {
      release();
      if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || typing(e.target)) return;
      const parent = findScroller();
      if (!parent) return;
      // Keys typed in this list's scroller, or with nothing focused (then
      // the browser too scrolls the area last clicked or the page).
      const target = e.target instanceof HTMLElement ? e.target : null;
      const here = target === null || target === document.body || target === parent || scrollParent(target) === parent;
      if (!here) return;
      const view = parent.clientHeight;
      if (e.key === 'Home') parent.scrollTop = 0;
      else if (e.key === 'End') {
        atEnd.current = true;
        parent.scrollTop = parent.scrollHeight - view;
      } else if (e.key === 'PageDown') parent.scrollTop += pageStep(view);
      else if (e.key === 'PageUp') parent.scrollTop = Math.max(0, parent.scrollTop - pageStep(view));
      else return;
      e.preventDefault();
      place();
    };
    window.addEventListener('keydown', onKey);
    for (const input of ['wheel', 'pointerdown', 'touchstart'] as const) window.addEventListener(input, release, { capture: true, passive: true });
    return () => {
      window.removeEventListener('keydown', onKey);
      for (const input of ['wheel', 'pointerdown', 'touchstart'] as const) window.removeEventListener(input, release, { capture: true });
    };
  }, [place]);

  // Measure the rows drawn. A row above the one at the top of the view that
  // turns out taller or shorter moves what the user looks at: the scroll
  // position takes the difference, so the view stays where it was.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const c = current.current;
    let changed = false;
    let shift = 0;
    const first = c.start;
    Array.from(el.children).forEach((node, j) => {
      const row = node as HTMLElement;
      const key = c.keys[first + j];
      const h = row.offsetHeight;
      if (key === undefined || h <= 0) return;
      const stride = h + gap;
      const before = heights.current.get(key) ?? estimate;
      if (before !== stride || !heights.current.has(key)) {
        heights.current.set(key, stride);
        changed = true;
        if (first + j < c.anchor) shift += stride - before;
      }
    });
    const parent = atEnd.current || shift !== 0 ? findScroller() : null;
    if (parent && atEnd.current) {
      const bottom = parent.scrollHeight - parent.clientHeight;
      if (parent.scrollTop !== bottom) parent.scrollTop = bottom;
    } else if (parent && parent.scrollTop > 0) {
      parent.scrollTop += shift;
    }
    // The rows take their new places in the same drawing that gives them
    // their measured heights: one drawing more, not one for the heights and
    // another for the rows in view.
    if (changed) {
      c.tops = topsOf(c.keys, heights.current, estimate);
      remeasured();
    }
    place();
  });

  // A drawing that only places or measures the rows draws the same rows: the
  // same items drawn the same way give the same elements, which React leaves
  // as they are.
  const last = drawn.current;
  const reuse = last.items === items && last.renderRow === renderRow;
  const kept = new Map<string, ReactNode>();
  const rows: ReactNode[] = [];
  for (let i = start; i < end; i++) {
    const row = (reuse ? last.rows.get(keys[i]) : undefined) ?? (
      <div className="windowed-row" key={keys[i]}>
        {renderRow(items[i], i)}
      </div>
    );
    kept.set(keys[i], row);
    rows.push(row);
  }
  drawn.current = { items, renderRow, rows: kept };
  return (
    <div ref={box} className={className} style={{ paddingTop: tops[start], paddingBottom: tops[n] - tops[end], overflowAnchor: 'none' }}>
      {rows}
    </div>
  );
}
