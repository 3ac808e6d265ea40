// What the move dialogs and the advisor promise beside a removal: each
// reassurance only where the scan's result backs it.
import { render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { makeItem } from '../test/fixtures';
import { StorageAdvisorPanel } from './Explorer';
import { BatchMoveDialog, SingleMoveDialog } from './MoveDialogs';

const noop = () => undefined;
const cache = makeItem({ name: '_cacache', owner: 'npm', evidence: ['✓ Rebuilt on demand'] });
const dirtyRepo = makeItem({
  name: 'webapp',
  category: 'Developer',
  owner: 'You',
  safety: 'Review',
  recommendation: 'Review First',
  confidence: 40,
  evidence: ['✗ Has uncommitted changes'],
});
const dockerData = makeItem({ name: 'docker-data', category: 'Docker', owner: 'Docker', safety: 'Review', recommendation: 'Review First', confidence: 0 });
const recentApp = makeItem({ name: 'Slack', path: '/Program Files/Slack', category: 'Applications', owner: 'Slack', evidence: ['✗ Recently accessed (2 days ago)'] });
const familyVideo = makeItem({
  name: 'wedding-4k.mp4',
  category: 'Downloads',
  owner: 'You (Downloads)',
  impact: 'The file itself; there is no other copy on this computer.',
  evidence: ['✗ Cannot be auto-regenerated'],
});
const WOULD_I = 'Would I do this on my own computer?';

describe('"Would I do this on my own computer? Yes."', () => {
  it.each([
    ['a repository with uncommitted changes', dirtyRepo],
    ["Docker's data at 0 % confidence", dockerData],
    ['a recently used application', recentApp],
    ['a family video', familyVideo],
  ])('is left out for %s', (_, item) => {
    render(<SingleMoveDialog item={item} retentionDays={14} onCancel={noop} onConfirm={noop} />);
    expect(screen.queryByText(WOULD_I, { exact: false })).toBeNull();
    expect(screen.getByText('Proceed')).toBeTruthy();
  });

  it('stands for a verified cache, and for a batch only when every item is one', () => {
    const { unmount } = render(<SingleMoveDialog item={cache} retentionDays={14} onCancel={noop} onConfirm={noop} />);
    expect(screen.getByText(WOULD_I, { exact: false }).textContent).toBe(`${WOULD_I} Yes.`);
    unmount();
    const batch = render(<BatchMoveDialog items={[cache, cache]} retentionDays={14} onCancel={noop} onConfirm={noop} />);
    expect(screen.getByText(WOULD_I, { exact: false })).toBeTruthy();
    batch.unmount();
    render(<BatchMoveDialog items={[cache, dirtyRepo]} retentionDays={14} onCancel={noop} onConfirm={noop} />);
    expect(screen.queryByText(WOULD_I, { exact: false })).toBeNull();
  });
});

describe('the advisor\'s "You lose"', () => {
  const lose = (item: typeof cache) => {
    render(<StorageAdvisorPanel item={item} onClose={noop} onMoveToVault={vi.fn()} />);
    const row = [...document.querySelectorAll('.impact-row')].find((r) => r.textContent?.startsWith('You lose:'));
    return row?.querySelector('.impact-value')?.textContent;
  };
  it('is "Nothing permanent" for a verified cache', () => {
    expect(lose(cache)).toBe('Nothing permanent');
  });
  it('is the scan\'s own word for a Safe item that cannot be regenerated', () => {
    expect(lose(familyVideo)).toBe('The file itself; there is no other copy on this computer.');
  });
});
