import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { makeItem } from '../test/fixtures';
import { applicationsLine, BatchMoveDialog, personalFilesLine, SingleMoveDialog } from './MoveDialogs';

const cache = makeItem({ name: '_cacache', owner: 'npm' });
const taxReturn = makeItem({
  name: 'tax-return-2025.pdf',
  category: 'Downloads',
  owner: 'You (Downloads)',
  recommendation: 'Review First',
  action_label: 'Remove',
  risk_level: 'Medium',
});
const thesis = makeItem({ name: 'thesis', category: 'Documents', owner: 'You', safety: 'Review', recommendation: 'Review First' });
const song = makeItem({ name: 'album', category: 'Music', owner: 'Music / Apple Music', safety: 'Review' });
const adobe = makeItem({
  name: 'Adobe',
  path: '/Program Files/Adobe',
  category: 'Applications',
  subcategory: 'Programs',
  owner: 'Adobe',
  safety_score: 8,
  description: 'Adobe — installed application',
  action_label: 'Remove',
  risk_level: 'Low',
});
const slack = makeItem({ name: 'Slack.app', path: '/Applications/Slack.app', category: 'Drill-down', owner: 'Slack' });
const unknown = makeItem({ name: 'notes.txt', category: 'Drill-down', owner: 'notes.txt', safety: 'Review', recommendation: 'Review First' });

describe('the personal-files row', () => {
  it.each([
    ['a verified cache', [cache], 'No personal files will be touched'],
    ['caches only', [cache, makeItem({ name: 'DerivedData', owner: 'Xcode' })], 'No personal files will be touched'],
    ['a download', [taxReturn], 'This item holds your own files — it stays in the Recovery Vault for 14 days'],
    ['one of three', [cache, taxReturn, unknown], '1 of these items holds your own files — it stays in the Recovery Vault for 14 days'],
    ['two of three', [thesis, cache, song], '2 of these items hold your own files — they stay in the Recovery Vault for 14 days'],
    ['all of them', [thesis, taxReturn], 'All 2 items hold your own files — they stay in the Recovery Vault for 14 days'],
    ['an item of unknown purpose', [unknown], 'This item was not checked for personal files — it stays in the Recovery Vault for 14 days'],
    ['a cache and an unknown item', [cache, unknown], 'Not every item was checked for personal files — all stay in the Recovery Vault for 14 days'],
  ])('%s', (_, items, line) => {
    expect(personalFilesLine(items, 14)).toBe(line);
  });

  it('a music file judged by another rule is not taken for the library', () => {
    expect(personalFilesLine([makeItem({ name: 'x', category: 'Music', owner: 'Logic' })], 7)).toBe('No personal files will be touched');
  });
});

describe('the dialogs', () => {
  const noop = () => undefined;
  it('the single form of a download names it as the user own files, the other rows as they were', () => {
    render(<SingleMoveDialog item={taxReturn} retentionDays={7} onCancel={noop} onConfirm={noop} />);
    expect(screen.queryByText('No personal files will be touched')).toBeNull();
    expect(screen.getByText('This item holds your own files — it stays in the Recovery Vault for 7 days')).toBeTruthy();
    for (const row of ['1 item will be moved to Recovery Vault', '1.0 GB will be recoverable', 'No applications will stop working', 'Restore anytime within 7 days'])
      expect(screen.getByText(row)).toBeTruthy();
  });

  it('the batch form counts and sums its items', () => {
    render(<BatchMoveDialog items={[cache, cache]} retentionDays={14} onCancel={noop} onConfirm={noop} />);
    expect(screen.getByText('2 items will be moved to Recovery Vault')).toBeTruthy();
    expect(screen.getByText('2.0 GB will be recoverable')).toBeTruthy();
    expect(screen.getByText('No personal files will be touched')).toBeTruthy();
    expect(screen.getByText('Everything can be restored for 14 days')).toBeTruthy();
  });
});

describe('the applications row', () => {
  it.each([
    ['caches and a download', [cache, taxReturn], ['✅', 'No applications will stop working']],
    ['an installed application', [adobe], ['⚠️', "This is an installed application — it won't run until you restore it"]],
    ['an app bundle', [slack], ['⚠️', "This is an installed application — it won't run until you restore it"]],
    ['one among caches', [cache, adobe, cache], ['⚠️', "1 of these items is an installed application — it won't run until you restore it"]],
    ['two among three', [adobe, cache, slack], ['⚠️', "2 of these items are installed applications — they won't run until you restore them"]],
    ['all of them', [adobe, slack], ['⚠️', "All 2 items are installed applications — they won't run until you restore them"]],
  ])('%s', (_, items, row) => {
    expect(applicationsLine(items)).toEqual(row);
  });

  it.each([
    ['/Program Files/Zoom/bin'],
    ['C:\\Program Files (x86)\\Zoom\\bin'],
    ['/home/ann/AppData/Local/Programs/Microsoft VS Code/resources'],
  ])('a drilled child of an installed application (%s) is the application', (path) => {
    const child = makeItem({ name: 'bin', path, category: 'Drill-down', subcategory: '/Program Files/Zoom', owner: 'bin', safety: 'Review' });
    expect(applicationsLine([child])).toEqual(['⚠️', "This is an installed application — it won't run until you restore it"]);
    expect(applicationsLine([cache, child])[1]).toBe("1 of these items is an installed application — it won't run until you restore it");
  });

  it('a folder of the user named like a program folder is no application', () => {
    const own = makeItem({ name: 'bin', path: '/home/ann/Documents/Program Files backup/bin', category: 'Drill-down', owner: 'bin' });
    expect(applicationsLine([own])).toEqual(['✅', 'No applications will stop working']);
  });

  it('the single form of an application does not say that no application stops working', () => {
    render(<SingleMoveDialog item={adobe} retentionDays={14} onCancel={() => undefined} onConfirm={() => undefined} />);
    expect(screen.queryByText('No applications will stop working')).toBeNull();
    expect(screen.getByText("This is an installed application — it won't run until you restore it")).toBeTruthy();
  });
});
