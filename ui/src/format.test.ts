import { describe, expect, it } from 'vitest';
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
