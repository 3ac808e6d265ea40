import { describe, expect, it, vi } from 'vitest';
import { formatBytes, freePercent } from './format';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1, '1.0 B'],
    [99, '99.0 B'],
    [100, '100 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [1e9, '954 MB'],
    [5 * 1024 ** 3, '5.0 GB'],
    [150 * 1024 ** 3, '150 GB'],
    [2 * 1024 ** 4, '2.0 TB'],
  ])('%d bytes read "%s"', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('freePercent', () => {
  it('divides first, then multiplies, halves up', () => {
    expect(freePercent(195, 1000)).toBe(20);
    expect(freePercent(95, 1000)).toBe(10);
    expect(freePercent(194, 1000)).toBe(19);
  });
  it('is unknown for a drive of no size', () => {
    expect(freePercent(0, 0)).toBeNull();
  });
});

describe('fileCountText', () => {
  it('groups by the locale with one number format, made ahead of the first count', async () => {
    const Real = Intl.NumberFormat;
    let made = 0;
    function Counted(...args: ConstructorParameters<typeof Real>) {
      made += 1;
      return new Real(...args);
    }
    vi.stubGlobal('Intl', { ...Intl, NumberFormat: Counted });
    vi.resetModules();
    try {
      const { fileCountText, prepareCounts } = await import('./format');
      prepareCounts();
      expect(made).toBe(1);
      for (const n of [0, 7, 12345, 4_000_000]) expect(fileCountText(n)).toBe(`${new Real().format(n)} files`);
      prepareCounts();
      expect(made).toBe(1);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
