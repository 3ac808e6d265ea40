import { describe, expect, it } from 'vitest';
import { canMove, isGroupItem, isInside, removeItemFromResults } from './items';
import { GB, makeItem, makeResult } from './test/fixtures';

describe('small-file groups', () => {
  const group = makeItem({ name: 'Videos (12 .mp4 files)', path: '/home/u/Downloads', category: 'Downloads' });
  const folder = makeItem({ name: 'node_modules', path: '/home/u/Downloads/node_modules' });
  const winFolder = makeItem({ name: 'Temp', path: 'C:\\Users\\u\\AppData\\Local\\Temp' });

  it('are told apart from items named after their path', () => {
    expect(isGroupItem(group)).toBe(true);
    expect(isGroupItem(folder)).toBe(false);
    expect(isGroupItem(winFolder)).toBe(false);
  });

  it('are never movable, nor are protected items', () => {
    expect(canMove(group)).toBe(false);
    expect(canMove(folder)).toBe(true);
    expect(canMove(makeItem({ name: '.ssh', path: '/home/u/.ssh', safety: 'Protected' }))).toBe(false);
  });
});

describe('removeItemFromResults', () => {
  const a = makeItem({ name: 'a', size_bytes: 3 * GB, category: 'Developer' });
  const b = makeItem({ name: 'b', size_bytes: 2 * GB, category: 'Docker', safety: 'Review' });
  const p = makeItem({ name: 'p', size_bytes: 1 * GB, category: 'Developer', safety: 'Protected' });

  it('drops the item and recomputes categories, leaving the drive as the scan read it', () => {
    const r = removeItemFromResults(makeResult([a, b, p]), b)!;
    expect(r.items.map((i) => i.name)).toEqual(['a', 'p']);
    expect(r.categories.map((c) => c.name)).toEqual(['Developer']);
    // The vault is on the same disk: nothing was freed there.
    expect(r.free_bytes).toBe(200 * GB);
    expect(r.used_bytes).toBe(300 * GB);
    expect(r.review_recovery_bytes).toBe(0);
    expect(r.safe_recovery_bytes).toBe(3 * GB);
  });

  it('changes no recovery total for a protected item', () => {
    const before = makeResult([a, p]);
    const r = removeItemFromResults(before, p)!;
    expect(r.safe_recovery_bytes).toBe(before.safe_recovery_bytes);
    expect(r.categories[0].size_bytes).toBe(3 * GB);
    expect(r.free_bytes).toBe(before.free_bytes);
  });

  it('leaves the result alone for an unknown item', () => {
    const before = makeResult([a]);
    expect(removeItemFromResults(before, b)).toBe(before);
    expect(removeItemFromResults(null, b)).toBeNull();
  });

  it('keeps the groups that share the moved path, and never shows a negative total', () => {
    const loc = makeItem({ name: 'Downloads', path: '/home/u/Downloads', size_bytes: 4 * GB });
    const group = makeItem({ name: 'PDF Documents (9 .pdf files)', path: '/home/u/Downloads', size_bytes: GB });
    const r = removeItemFromResults(makeResult([loc, group], { safe_recovery_bytes: GB }), loc)!;
    expect(r.items).toEqual([group]);
    expect(r.safe_recovery_bytes).toBe(0);
    expect(r.used_bytes).toBe(300 * GB);
  });
});

describe('a moved child inside an item of the result', () => {
  it.each([
    ['/h/Videos/Captures/clip.mkv', '/h/Videos', true],
    ['C:\\Users\\u\\Videos\\clip.mkv', 'C:\\Users\\u\\Videos\\', true],
    ['/h/Videos2/clip.mkv', '/h/Videos', false],
    ['/h/Videos', '/h/Videos', false],
  ])('%s inside %s: %s', (path, folder, inside) => {
    expect(isInside(path, folder)).toBe(inside);
  });

  it('shrinks the folders that held it, never a group of small files sharing their path', () => {
    const folder = makeItem({ name: 'Videos', path: '/h/Videos', size_bytes: 10 * GB, safety: 'Review', file_count: 100 });
    const group = makeItem({ name: 'Videos (3 .mp4 files)', path: '/h/Videos', size_bytes: GB, safety: 'Review' });
    const child = makeItem({ name: 'clip.mkv', path: '/h/Videos/clip.mkv', size_bytes: 4 * GB, file_count: 1 });
    // As the native side sends it: the categories hold copies of the items.
    const after = removeItemFromResults(JSON.parse(JSON.stringify(makeResult([folder, group]))), child)!;
    expect(after.items.map((i) => [i.name, i.size_bytes, i.file_count])).toEqual([
      ['Videos', 6 * GB, 99],
      ['Videos (3 .mp4 files)', GB, 10],
    ]);
    expect(after.review_recovery_bytes).toBe(7 * GB);
    expect(after.categories[0].size_bytes).toBe(7 * GB);
    // Outside every item: nothing changes.
    const elsewhere = makeResult([folder]);
    expect(removeItemFromResults(elsewhere, makeItem({ name: 'x', path: '/h/Other/x' }))).toBe(elsewhere);
  });
});
