import { describe, expect, it } from 'vitest';
import { actionLook, confidenceClass, recommendationLook, safeToCleanSet, safetyBadge, sliceTreemapLayout, tileLabel } from './explorer';
import { makeItem } from './test/fixtures';

const sized = (...sizes: number[]) => sizes.map((s, i) => makeItem({ name: `i${i}`, size_bytes: s }));
const boxes = (sizes: number[]) =>
  sliceTreemapLayout(sized(...sizes), 800, 400).map((t) => [t.item.name, ...[t.x, t.y, t.width, t.height].map((v) => Math.round(v * 100) / 100)]);

describe('sliceTreemapLayout', () => {
  it.each([
    ['nothing', [], []],
    ['sizes summing to 0', [0, 0], []],
    ['one item covers the drawing', [5], [['i0', 0, 0, 800, 400]]],
    ['two equal items', [1, 1], [['i0', 0, 0, 400, 400], ['i1', 400, 0, 200, 400]]],
    ['three equal items', [1, 1, 1], [['i0', 0, 0, 266.67, 400], ['i1', 266.67, 0, 177.78, 400], ['i2', 444.44, 0, 118.52, 400]]],
    ['sizes 3 and 1', [1, 3], [['i1', 0, 0, 800, 300], ['i0', 0, 300, 800, 25]]],
  ])('%s', (_, sizes, expected) => {
    expect(boxes(sizes as number[])).toEqual(expected);
  });

  it('gives a 0-byte item no area', () => {
    const t = sliceTreemapLayout(sized(5, 0), 800, 400)[1];
    expect(t.width * t.height).toBe(0);
  });

  it('cuts labels to width / 7 characters', () => {
    expect(tileLabel('abcdefghijklmn', 100)).toBe('abcdefghijklmn');
    expect(tileLabel('abcdefghijklmno', 100)).toBe('abcdefghijklmn…');
  });

  it.each([
    // 8 emoji are 16 UTF-16 units; 100 wide allows 14, which ends on a pair.
    ['🎬🎬🎬🎬🎬🎬🎬🎬', 100, '🎬🎬🎬🎬🎬🎬🎬…'],
    // 105 wide allows 15: the cut would split the eighth pair, so 14.
    ['🎬🎬🎬🎬🎬🎬🎬🎬', 105, '🎬🎬🎬🎬🎬🎬🎬…'],
    ['a🎬🎬🎬🎬🎬🎬🎬🎬', 105, 'a🎬🎬🎬🎬🎬🎬🎬…'],
    ['🎬🎬', 7, '…'],
    ['🎬🎬🎬🎬', 56, '🎬🎬🎬🎬'],
  ])('cuts %s at %d units wide without half a pair', (name, width, label) => {
    const cut = tileLabel(name, width);
    expect(cut).toBe(label);
    expect(cut).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/);
  });
});

describe('explorer badges and actions', () => {
  it.each([
    [8, 'Safe to Remove'],
    [6, 'Likely Safe'],
    [4, 'Use Caution'],
    [3, 'High Risk'],
  ])('score %d reads %s', (s, t) => expect(safetyBadge(s).text).toBe(t));

  it('confidence classes', () => {
    expect([90, 89, 69].map(confidenceClass)).toEqual(['confidence-high', 'confidence-medium', 'confidence-low']);
  });

  it('recommendations and action labels', () => {
    expect(recommendationLook('')).toEqual({ cls: 'rec-review', emoji: '⚠️', text: 'Review First' });
    expect(recommendationLook('Do Not Touch').cls).toBe('rec-protected');
    expect(actionLook(makeItem({ name: 'a', recommendation: 'Review First', action_label: 'Review' })).text).toBe('🗑 Review');
    expect(actionLook(makeItem({ name: 'a', recommendation: 'Archive', action_label: '' })).text).toBe('📦 Archive Project');
  });

  it('safe-to-clean needs score 8, leaves out applications and groups', () => {
    const items = [
      makeItem({ name: 'ok', safety_score: 8 }),
      makeItem({ name: 'seven', safety_score: 7 }),
      makeItem({ name: 'app', category: 'Applications', safety_score: 9 }),
      makeItem({ name: 'Archives & Installers (3 .zip files)', path: '/h/Downloads', safety_score: 8 }),
      makeItem({ name: 'child', category: 'Drill-down', safety_score: 10 }),
    ];
    expect(safeToCleanSet(items).map((i) => i.name)).toEqual(['ok', 'child']);
  });
});
