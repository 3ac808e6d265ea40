import { describe, expect, it } from 'vitest';
import { answerQuestion, safeCleanItems } from './ask';
import { personalFilesLine } from './components/MoveDialogs';
import { quickCleanSet } from './dashboard';
import { removeItemFromResults } from './items';
import { GB, makeItem, makeResult, realisticHome } from './test/fixtures';
import type { ScanResult } from './types';

const items = [
  makeItem({ name: 'npm-cache', size_bytes: 6 * GB, category: 'Developer', owner: 'npm' }),
  makeItem({ name: 'Temp', size_bytes: 3 * GB, category: 'System Data', owner: 'Temp' }),
  makeItem({ name: 'docker-data', size_bytes: 2 * GB, category: 'Docker', safety: 'Review', recommendation: 'Review First' }),
  makeItem({ name: 'old-game', size_bytes: 1 * GB, category: 'Documents', safety: 'Archive', recommendation: 'Archive' }),
];
const result = makeResult(items); // 200 of 500 GB free: 40 %

// The first line (or the whole answer) tells which rule answered.
const firstLine = (q: string, r = result) => answerQuestion(q, r).split('\n')[0];

describe('answerQuestion picks the first matching rule', () => {
  it.each([
    ['What would you do if this were your computer?', "Here's what I would do:"],
    ['Is your computer full?', "Here's what I would do:"],
    ['Why is my computer full?', 'I analyzed your computer. The largest contributors are:'],
    ['Should I worry?', 'No. Your computer is healthy with 40% free space. There\'s nothing urgent. You could clean 9.0 GB of caches if you want, but there\'s no pressure.'],
    ["What's safe to delete?", 'You can safely remove 9.0 GB across 2 items.'],
    ['What is System Data?', "System Data isn't one folder. It's a category your computer uses for:"],
    ['WHAT IS A CACHE?', 'A cache is a shortcut your computer creates to avoid doing the same work twice. Think of it like a bookmark — instead of re-downloading a file or re-calculating something, it saves the result for next time.'],
    ['What is the Docker cache?', 'A cache is a shortcut your computer creates to avoid doing the same work twice. Think of it like a bookmark — instead of re-downloading a file or re-calculating something, it saves the result for next time.'],
    ['why docker', 'Docker is a tool developers use to run apps in isolated containers — like mini virtual machines. It stores downloaded images (pre-built app packages) locally so it doesn\'t re-download them every time.'],
    ['xcode?', "DerivedData is where Xcode (Apple's developer tool) stores compiled code. Every time you build an app, Xcode puts the result here. Over time, it accumulates builds for every project you've ever opened."],
    ['How much space is safe to clean?', 'I analyzed your computer. The largest contributors are:'],
    ['grade?', "Your computer's health grade is A. You have healthy free space. There's 9.0 GB of cleanable data that could improve performance."],
    ['breakfast', 'Your storage looks okay (40% free), so slowness is likely not a storage issue. Check the Mac Health tab for RAM pressure and startup items — those are more common causes of slowness than disk space.'],
    ['hello', 'Your computer is using 300 GB of 500 GB total. You have 200 GB free and 9.0 GB safely reclaimable.'],
  ])('%s', (q, expected) => {
    expect(firstLine(q)).toBe(expected);
  });
});

describe('answer texts', () => {
  it('rule 1 keeps each plan line\'s own number, and promises no recovery with nothing safe', () => {
    expect(answerQuestion('what would you do', result)).toBe(
      [
        "Here's what I would do:",
        '',
        "1. Clean npm-cache (6.0 GB) — it's a cache that rebuilds automatically.",
        '2. Clean the remaining 1 safe items (3.0 GB) — all caches and build artifacts.',
        "3. Review 1 old item marked Archive in the Explorer — they're yours, but inactive.",
        '4. Leave everything else untouched — active apps and personal files stay.',
        '',
        'Estimated recovery: 9.0 GB',
        'Expected time: ~30 seconds',
        'Confidence: 98%',
      ].join('\n'),
    );
    const bare = makeResult([makeItem({ name: 'x', safety: 'Review', recommendation: 'Review First' })]);
    expect(answerQuestion('what would you do', bare).split('\n').slice(2)).toEqual([
      '4. Leave everything untouched — active apps and personal files stay.',
      '',
      "I don't see any safe caches to clean right now — nothing can be recovered without a review.",
    ]);
    // Old documents at the Archive level, nothing safe: steps 3 and 4.
    const old = makeResult([makeItem({ name: 'tax-2019', safety: 'Archive', recommendation: 'Archive', category: 'Documents' })]);
    expect(answerQuestion('your computer', old).split('\n').slice(2, 4)).toEqual([
      "3. Review 1 old item marked Archive in the Explorer — they're yours, but inactive.",
      '4. Leave everything else untouched — active apps and personal files stay.',
    ]);
  });

  it('rule 1 says "items" and "~2 minutes" past the thresholds', () => {
    const many = makeResult([
      ...Array.from({ length: 6 }, (_, i) => makeItem({ name: `c${i}`, owner: 'npm' })),
      makeItem({ name: 'p1', safety: 'Archive' }),
      makeItem({ name: 'p2', safety: 'Archive' }),
    ]);
    const text = answerQuestion('your computer', many);
    expect(text).toContain("3. Review 2 old items marked Archive in the Explorer — they're yours, but inactive.");
    expect(text).toContain('Expected time: ~2 minutes');
  });

  it('rounds 19.5 % up to 20 % and 9.5 % up to 10 %', () => {
    const at = (free: number) => makeResult(items, { total_bytes: 1000, free_bytes: free, used_bytes: 1000 - free });
    expect(firstLine('Should I worry?', at(195))).toMatch(/^No\. Your computer is healthy with 20% free space\./);
    expect(firstLine('Should I worry?', at(95))).toMatch(/^Not yet, but your storage is getting low \(10% free\)\./);
    expect(firstLine('scared', at(94))).toMatch(/^Your storage is critically low \(9% free\)\./);
    expect(firstLine('slow', at(94))).toMatch(/^Your computer might be slow because storage is critically low \(9% free\)\./);
    expect(firstLine('health', at(194))).toBe(
      "Your computer's health grade is A. You're below the recommended 20% free space (currently 19%). There's 9.0 GB of cleanable data that could improve performance.",
    );
  });

  it('rule 7 leaves an empty line for a missing third category', () => {
    const two = makeResult([makeItem({ name: 'a', category: 'Developer', owner: 'npm' }), makeItem({ name: 'b', category: 'Docker', owner: 'Docker' })]);
    expect(answerQuestion('full', two).split('\n').slice(2)).toEqual([
      '• Developer (1.0 GB)',
      '• Docker (1.0 GB)',
      '',
      '',
      'The fastest way to recover space today is to clean safe caches.',
      'Confidence: 99%',
      'Estimated recovery: 2.0 GB',
      'Risk: Very Low',
    ]);
    expect(answerQuestion('full', makeResult([])).split('\n').slice(2, 4)).toEqual(['• Other (0 B)', '• Other (0 B)']);
  });

  it('rule 7 with nothing safe names no recovery and no risk', () => {
    const own = makeResult([makeItem({ name: 'Videos', category: 'Videos', safety: 'Review', recommendation: 'Review First' })]);
    const text = answerQuestion('Why is my computer full?', own);
    expect(text).not.toMatch(/clean safe caches|Estimated recovery|Risk:|Confidence/);
    expect(text.split('\n').pop()).toBe("I don't see any safe caches to clean right now — review your largest files and old projects to make room.");
  });

  it('rule 3 and rule 5 read the result or say so', () => {
    expect(answerQuestion('what is system', result).split('\n')[7]).toMatch(/^On your computer, System Data is 3\.0 GB\. /);
    expect(answerQuestion('what is system', makeResult([])).split('\n')[7]).toMatch(/^On your computer, System Data is unknown\. /);
    expect(answerQuestion('what is docker', result).split('\n')[2]).toMatch(/^On your computer, Docker is using 2\.0 GB\. /);
    expect(answerQuestion('what is docker', makeResult([])).split('\n')[2]).toBe('On your computer, Docker is using not found.');
  });

  it('rules 8 and 9 call a drive short of space well-maintained never', () => {
    const low = makeResult([], { total_bytes: 1000, free_bytes: 30, used_bytes: 970, health_grade: 'C' });
    expect(answerQuestion("What's safe to delete?", low)).toBe("I don't see any safe items to clean right now. Review your largest files and old projects to make room.");
    expect(answerQuestion('grade?', low)).toBe(
      "Your computer's health grade is C. You're below the recommended 20% free space (currently 3%). Little of it is safe to clean: review your largest files to make room.",
    );
    // With room to spare, the Part's words stand.
    expect(answerQuestion('delete', makeResult([]))).toMatch(/^Your computer is already well-maintained\./);
  });

  it('rule 5 calls Docker safe to clean only when the scan verified it', () => {
    const claim = 'this is all just cached data that re-downloads on demand. Safe to clean.';
    // The fixture's Docker item is Review, as the Explorer shows it.
    expect(answerQuestion('what is docker', result)).not.toContain(claim);
    expect(answerQuestion('what is docker', result)).toContain('review it before cleaning');
    const verified = makeResult([makeItem({ name: 'docker-cache', category: 'Docker', owner: 'Docker' })]);
    expect(answerQuestion('what is docker', verified)).toContain(claim);
  });

  it('rule 8 with nothing to clean, and the fallback suggestions', () => {
    expect(answerQuestion('delete', makeResult([]))).toBe(
      "Your computer is already well-maintained. I don't see any safe items to clean right now. Check back in a week.",
    );
    expect(answerQuestion('hello', result).split('\n').slice(2)).toEqual([
      'Try asking:',
      '• "What would you do if this were your computer?"',
      '• "Should I worry?"',
      '• "What is System Data?"',
    ]);
  });
});

describe('the safe list', () => {
  it('holds what the move dialog would call free of personal files, and only that', () => {
    const mixed = makeResult([
      makeItem({ name: 'npm-cache', size_bytes: 6 * GB, owner: 'npm' }),
      // The Trash and a group of small files are Safe and "Clean", yet the user's own.
      makeItem({ name: '.Trash', size_bytes: 5 * GB, category: 'Trash', owner: 'You' }),
      makeItem({ name: 'Archives (3 .zip files)', path: '/home/u/Downloads', size_bytes: 4 * GB, owner: 'You' }),
      makeItem({ name: 'song-stems', size_bytes: 3 * GB, category: 'Music', owner: 'Music / Apple Music' }),
      makeItem({ name: 'gradle', size_bytes: 1 * GB, owner: 'Gradle / Android Studio' }),
    ]);
    const safe = safeCleanItems(mixed);
    expect(safe.map((i) => i.name)).toEqual(['npm-cache', 'gradle']);
    expect(personalFilesLine(safe, 14)).toBe('No personal files will be touched');
    expect(answerQuestion("What's safe to delete?", mixed).split('\n')).toEqual([
      'You can safely remove 7.0 GB across 2 items.',
      '',
      'Biggest opportunities:',
      '• npm-cache (6.0 GB)',
      '• gradle (1.0 GB)',
      '',
      "These are all caches and build artifacts that regenerate automatically. Your personal files and apps won't be touched.",
    ]);
    expect(firstLine('What would you do if this were your computer?', mixed)).toBe("Here's what I would do:");
    expect(answerQuestion('what would you do', mixed)).toContain('1. Clean npm-cache (6.0 GB)');
  });
});

describe('the safe list of a home with applications and old downloads is the one-click set', () => {
  const home = realisticHome();
  const repaired = quickCleanSet(home).reduce<ScanResult>((r, item) => removeItemFromResults(r, item)!, home);
  const lowOnSpace = (r: ScanResult, percent: number) => ({ ...r, free_bytes: Math.round((r.total_bytes * percent) / 100) });

  it('names the caches and no application', () => {
    expect(answerQuestion("What's safe to delete?", home).split('\n')).toEqual([
      'You can safely remove 3.8 GB across 7 items.',
      '',
      'Biggest opportunities:',
      '• _cacache (1.3 GB)',
      '• caches (900 MB)',
      '• cache (560 MB)',
      '',
      "These are all caches and build artifacts that regenerate automatically. Your personal files and apps won't be touched.",
    ]);
    const plan = answerQuestion('What would you do if this were your computer?', home);
    expect(plan).toContain('2. Clean the remaining 6 safe items (2.5 GB) — all caches and build artifacts.');
    expect(plan).toContain('Estimated recovery: 3.8 GB');
    expect(firstLine('Should I worry?', home)).toContain("I'd recommend cleaning 3.8 GB of safe caches today.");
  });

  it.each([
    // At 15 % free the drive is short of space: not "well-maintained".
    ["What's safe to delete?", "I don't see any safe items to clean right now. Review your largest files and old projects to make room."],
    ['Should I worry?', "Not yet, but your storage is getting low (15% free). I don't see any safe caches to clean right now — review your largest files and old projects to make room."],
    ['hello', 'Your computer is using 405 GB of 476 GB total. You have 71.4 GB free and 0 B safely reclaimable.'],
  ])('after the repair, %s answers that nothing safe is left', (q, answer) => {
    expect(firstLine(q, repaired)).toBe(answer);
  });

  it('below 10 % free with nothing safe left, promises no recovery', () => {
    const low = lowOnSpace(repaired, 5);
    expect(answerQuestion('Should I worry?', low)).toBe(
      "Your storage is critically low (5% free). This can cause slowdowns and failed updates. I don't see any safe caches to clean right now — review your largest files and old projects today to make room.",
    );
    expect(answerQuestion('slow', low).split('\n')[2]).toBe("I don't see any safe caches to clean right now — consider archiving large inactive projects.");
    expect(answerQuestion('slow', lowOnSpace(home, 5)).split('\n')[2]).toBe(
      'Cleaning 3.8 GB of safe caches should help immediately. After that, consider archiving large inactive projects.',
    );
  });
});
