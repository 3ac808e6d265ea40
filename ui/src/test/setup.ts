import { cleanup, configure } from '@testing-library/react';
import { afterEach, vi } from 'vitest';

// The suite runs beside the rest of `make test` (compilers, the real window,
// eight test processes at once): waits are bounded by what a loaded machine
// needs, not by what an idle one does. A wait still ends as soon as its
// condition holds.
configure({ asyncUtilTimeout: 10_000 });
vi.setConfig({ testTimeout: 30_000 });

afterEach(() => {
  cleanup();
  window.localStorage.clear();
  window.sessionStorage.clear();
});
