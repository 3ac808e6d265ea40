import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useState } from 'react';
import { makeToastId, ToastContainer, type Toast } from './toasts';

function Host({ initial }: { initial: Toast[] }) {
  const [toasts, setToasts] = useState(initial);
  const [, setTick] = useState(0);
  return (
    <>
      <button onClick={() => setTick((t) => t + 1)}>rerender</button>
      <button onClick={() => setToasts((l) => [...l, { id: 'late', type: 'info', message: 'late' }])}>add</button>
      <ToastContainer toasts={toasts} onDismiss={(id) => setToasts((l) => l.filter((t) => t.id !== id))} />
    </>
  );
}

afterEach(() => vi.useRealTimers());

describe('toasts', () => {
  it('ids are the time followed by base-36 digits', () => {
    expect(makeToastId()).toMatch(/^\d{13}[0-9a-z]+$/);
  });

  it('each leaves 5 s after it first showed, re-renders and closing others aside', () => {
    vi.useFakeTimers();
    render(<Host initial={[{ id: 'a', type: 'success', message: 'first' }, { id: 'b', type: 'error', message: 'second' }]} />);
    act(() => vi.advanceTimersByTime(1000));
    fireEvent.click(screen.getByText('add'));
    act(() => vi.advanceTimersByTime(3000));
    fireEvent.click(screen.getByText('rerender'));
    fireEvent.click(screen.getAllByLabelText('Close')[1]);
    expect(screen.queryByText('second')).toBeNull();
    act(() => vi.advanceTimersByTime(999));
    expect(screen.getByText('first')).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText('first')).toBeNull();
    expect(screen.getByText('late')).toBeTruthy();
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.queryByText('late')).toBeNull();
    expect(document.querySelector('.toast-container')).toBeNull();
  });
});
