import { describe, expect, it } from 'vitest';
import {
  cleanableToday,
  deviceWord,
  explainStorageNarrative,
  gradeClass,
  greetingForHour,
  healthNarrative,
  opportunityName,
  quickCleanConfidence,
  quickCleanSet,
  quickCleanSummary,
  riskWordForConfidence,
  todaysOpportunities,
} from './dashboard';
import { GB, makeItem, makeResult } from './test/fixtures';

describe('dashboard sets', () => {
  it('quick-clean takes confidence 95 and up whatever the safety, never applications or groups', () => {
    const r = makeResult([
      makeItem({ name: 'c94', confidence: 94 }),
      makeItem({ name: 'c95', confidence: 95, safety: 'Review' }),
      makeItem({ name: 'doc', confidence: 99, category: 'Documents' }),
      makeItem({ name: 'app', confidence: 99, category: 'Applications' }),
      makeItem({ name: 'Slack.app', path: '/Applications/Slack.app', confidence: 99 }),
      makeItem({ name: 'Archives & Installers (9 .zip files)', path: '/home/u/Downloads', confidence: 99 }),
    ]);
    expect(quickCleanSet(r).map((i) => i.name).sort()).toEqual(['c95', 'doc']);
    expect(todaysOpportunities(r).map((i) => i.name)).toEqual(['c94']);
  });

  it('orders opportunities by confidence beyond 5 points, else by size', () => {
    const r = makeResult([
      makeItem({ name: 'c90', confidence: 90, size_bytes: 1 * GB }),
      makeItem({ name: 'c88', confidence: 88, size_bytes: 5 * GB }),
      makeItem({ name: 'c70', confidence: 70, size_bytes: 9 * GB }),
      makeItem({ name: 'c99', confidence: 99, size_bytes: 2 * GB }),
      makeItem({ name: 'c81', confidence: 81, size_bytes: 0.5 * GB, recommendation: 'Review First', action_label: 'Clean Cache' }),
    ]);
    const names = todaysOpportunities(r).map((i) => i.name);
    expect(names).toHaveLength(3);
    expect(names.indexOf('c99')).toBeLessThan(names.indexOf('c90'));
    expect(names.indexOf('c88')).toBeLessThan(names.indexOf('c90'));
    expect(names).not.toContain('c70');
  });

  it('counts a "Clean Cache" label as an opportunity but not as cleanable today', () => {
    const item = makeItem({ name: 'x', confidence: 80, recommendation: 'Review First', action_label: 'Clean Cache' });
    const r = makeResult([item]);
    expect(todaysOpportunities(r)).toEqual([item]);
    expect(quickCleanSet(r)).toEqual([]);
    expect(cleanableToday(r)).toBe(0);
  });
});

describe('dashboard words', () => {
  it.each([
    [11, 'Good morning'],
    [12, 'Good afternoon'],
    [16, 'Good afternoon'],
    [17, 'Good evening'],
  ])('hour %d greets "%s"', (h, text) => expect(greetingForHour(h)).toBe(text));

  it.each([
    ['MacIntel', 'Mac'],
    ['Win32', 'PC'],
    ['Linux x86_64', 'computer'],
  ])('platform %s is a %s', (p, w) => expect(deviceWord(p)).toBe(w));

  it.each([
    [95, 'None'],
    [85, 'Very Low'],
    [70, 'Low'],
    [50, 'Medium'],
    [49, 'High'],
  ])('confidence %d is risk %s', (c, w) => expect(riskWordForConfidence(c)).toBe(w));

  it('grade classes', () => {
    expect(['A+', 'A', 'B', 'F'].map(gradeClass)).toEqual(['grade-aplus', 'grade-a', 'grade-b', 'grade-f']);
  });

  it('opportunity names', () => {
    expect(opportunityName(makeItem({ name: 'cache', subcategory: 'npm Cache' }))).toBe('cache (npm Cache)');
    expect(opportunityName(makeItem({ name: 'npm Cache', subcategory: 'npm Cache', owner: 'npm' }))).toBe('npm Cache — npm');
    expect(opportunityName(makeItem({ name: 'x', owner: 'You (Downloads)' }))).toBe('x');
  });

  it('health narrative thresholds and percent', () => {
    // The figure is the one-click set's: a Safe download the user reviews first adds nothing.
    const download = makeItem({ name: 'film.mkv', size_bytes: 5 * GB, owner: 'You (Downloads)', recommendation: 'Review First' });
    const a = (safe: number) => healthNarrative(makeResult([makeItem({ name: 'cache', size_bytes: safe }), download], { health_grade: 'A' }), 'PC');
    expect(a(1_000_000_000)).toMatch(/^Your PC is in great shape\./);
    expect(a(1_000_000_001)).toMatch(/^Your PC has enough free space for normal operation\. There's 954 MB of safe-to-clean/);
    const b = makeResult([makeItem({ name: 'cache', owner: 'npm' })], { health_grade: 'B', total_bytes: 1000, free_bytes: 194 });
    expect(healthNarrative(b, 'PC')).toBe(
      "Your PC is healthy but you've dropped below the recommended 20% free storage (currently 19%). Cleaning today's safe items will create room for future work.",
    );
    expect(healthNarrative({ ...b, health_grade: 'C' }, 'PC')).toContain('running low on space (19% free). Developer caches');
    expect(healthNarrative({ ...b, health_grade: 'F' }, 'PC')).toContain('critically low on space (19% free)');
  });

  it('health narrative says "dropped below 20%" only below it, and advises safe items only when there are some', () => {
    const b = makeResult([makeItem({ name: 'cache', owner: 'npm' })], { health_grade: 'B', total_bytes: 1000, free_bytes: 500 });
    expect(healthNarrative(b, 'PC')).toBe("Your PC is in good shape with 50% free storage. Cleaning today's safe items will create room for future work.");
    // 19.5 % rounds to 20 %: not below it.
    expect(healthNarrative({ ...b, free_bytes: 195 }, 'PC')).not.toContain('dropped below');
    const none = makeResult([], { health_grade: 'C', total_bytes: 1000, free_bytes: 30 });
    expect(healthNarrative(none, 'PC')).toBe(
      'Your PC is running low on space (3% free). Nothing is safe to clean in one click: review your largest items to make room.',
    );
    expect(healthNarrative({ ...none, health_grade: 'B', free_bytes: 150 }, 'PC')).not.toContain('safe items will');
  });

  it('explanation names the two largest categories by label', () => {
    const r = makeResult([
      makeItem({ name: 'a', category: 'Developer', size_bytes: 2 * GB }),
      makeItem({ name: 'b', category: 'Videos', size_bytes: 3 * GB }),
    ]);
    expect(explainStorageNarrative(r, 'PC')).toMatch(
      /^Your PC is using 300 GB of storage\. The largest contributor is Videos \(3\.0 GB\), followed by Developer tool caches \(2\.0 GB\)\. The good news is that 5\.0 GB appears/,
    );
  });
});

describe('the quick-clean banner says only what holds', () => {
  const cache = makeItem({ name: 'cache', owner: 'npm', size_bytes: 2 * GB });
  const trash = makeItem({ name: '.Trash', owner: 'You', risk_level: 'Low' });
  it.each([
    ['nothing to clean', [], 'Your storage is well-maintained. No immediate action needed.'],
    ['caches and the trash', [cache, trash], 'You have 3.0 GB that can be safely reclaimed in under 30 seconds. No risky cleanups detected.'],
    [
      'a download among them',
      [cache, makeItem({ name: 'video.mkv', owner: 'You (Downloads)', category: 'Downloads', risk_level: 'Medium' })],
      'You have 3.0 GB that can be reclaimed in under 30 seconds. 1 of these items needs a review before cleaning.',
    ],
    [
      'own files not judged safe',
      [makeItem({ name: 'a', safety: 'Review' }), makeItem({ name: 'b', safety: 'Archive', category: 'Documents' })],
      'You have 2.0 GB that can be reclaimed in under 30 seconds. 2 of these items need a review before cleaning.',
    ],
  ])('%s', (_, items, text) => {
    expect(quickCleanSummary(items, '30 seconds')).toBe(text);
  });

  it('the confidence is that of the least certain item', () => {
    expect(quickCleanConfidence([makeItem({ name: 'a', confidence: 99 }), makeItem({ name: 'b', confidence: 96 })])).toBe(96);
    expect(quickCleanConfidence([makeItem({ name: 'a', confidence: 99 })])).toBe(99);
  });
});
