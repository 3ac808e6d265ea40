import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Bridge = typeof import('./bridge');

async function freshBridge(url: string): Promise<Bridge> {
  window.history.replaceState(null, '', url);
  vi.resetModules();
  return import('./bridge');
}

beforeEach(() => {
  window.sessionStorage.clear();
  delete (window as { webkit?: unknown }).webkit;
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe('bridge key', () => {
  it('takes the key from the fragment, keeps it for a reload and removes it from the address', async () => {
    const b = await freshBridge('/index.html#key=00ff');
    expect(b.currentKey()).toBe('00ff');
    expect(window.location.hash).toBe('');
    expect(window.location.pathname).toBe('/index.html');
    const again = await freshBridge('/index.html');
    expect(again.currentKey()).toBe('00ff');
  });
});

describe('dev-server transport', () => {
  it('posts the call with the key and delivers the events before the reply', async () => {
    const b = await freshBridge('/index.html#key=k1');
    const order: string[] = [];
    const fetchMock = vi.fn(async () => ({
      status: 200,
      json: async () => ({ ok: true, value: { n: 1 }, events: [{ event: 'scan-progress', payload: 'step 1' }] }),
    }));
    vi.stubGlobal('fetch', fetchMock);
    await b.listen<string>('scan-progress', (p) => order.push(`event ${p}`));
    const value = await b.invoke<{ n: number }>('scan_storage_with_progress').then((v) => {
      order.push('reply');
      return v;
    });
    expect(value).toEqual({ n: 1 });
    expect(order).toEqual(['event step 1', 'reply']);
    const [path, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(path).toBe('/__quorvane/invoke');
    expect(init.method).toBe('POST');
    expect((init.headers as Record<string, string>)['X-Quorvane-Key']).toBe('k1');
    expect(JSON.parse(init.body as string)).toEqual({ cmd: 'scan_storage_with_progress', args: {} });
  });

  it('rejects with the bare error string', async () => {
    const b = await freshBridge('/index.html#key=k1');
    vi.stubGlobal('fetch', async () => ({ status: 200, json: async () => ({ ok: false, error: 'Source path does not exist: /x', events: [] }) }));
    await expect(b.invoke('vault_move', { path: '/x' })).rejects.toBe('Source path does not exist: /x');
  });
});

describe('web-view transport', () => {
  it('posts {key, cmd, args} to the message handler and unwraps the reply', async () => {
    const postMessage = vi.fn(async (m: { cmd: string }) =>
      m.cmd === 'bad' ? { ok: false, error: 'Command bad not found' } : { ok: true, value: 42 },
    );
    (window as { webkit?: unknown }).webkit = { messageHandlers: { quorvane: { postMessage } } };
    const b = await freshBridge('/index.html#key=abc');
    await expect(b.invoke('get_storage_forecast', {})).resolves.toBe(42);
    expect(postMessage).toHaveBeenCalledWith({
      key: 'abc',
      cmd: 'get_storage_forecast',
      args: {},
      id: expect.stringMatching(/^[0-9a-z]+-1$/),
    });
    await expect(b.invoke('bad')).rejects.toBe('Command bad not found');
  });

  it('waits for the answer of a queued command, whichever arrives first', async () => {
    const answer = (id: string, reply: string) =>
      window.dispatchEvent(new CustomEvent('quorvane:answer', { detail: { id, reply } }));
    const ids: string[] = [];
    const postMessage = vi.fn(async (m: { cmd: string; id: string }) => {
      ids.push(m.id);
      // One answer overtakes the message's own reply, one follows it.
      if (m.cmd === 'early') answer(m.id, '{"ok":true,"value":{"n":1}}');
      else setTimeout(() => answer(m.id, '{"ok":false,"error":"No space"}'), 5);
      return { queued: true };
    });
    (window as { webkit?: unknown }).webkit = { messageHandlers: { quorvane: { postMessage } } };
    const b = await freshBridge('/index.html#key=abc');
    await expect(b.invoke('early')).resolves.toEqual({ n: 1 });
    await expect(b.invoke('late')).rejects.toBe('No space');
    expect(new Set(ids).size).toBe(2);
    // An answer nobody waits for (a stale id, a repeated one) changes nothing.
    answer(ids[0], '{"ok":true,"value":2}');
    answer('elsewhere-1', '{"ok":true,"value":3}');
  });

  it('rejects an answer that is not JSON instead of waiting for ever', async () => {
    const postMessage = vi.fn(async (m: { id: string }) => {
      setTimeout(() => window.dispatchEvent(new CustomEvent('quorvane:answer', { detail: { id: m.id, reply: '{' } })), 0);
      return { queued: true };
    });
    (window as { webkit?: unknown }).webkit = { messageHandlers: { quorvane: { postMessage } } };
    const b = await freshBridge('/index.html#key=abc');
    await expect(b.invoke('x')).rejects.toBe('The reply could not be read as JSON');
  });

  it('turns a rejected message into its text', async () => {
    const postMessage = vi.fn(async () => {
      throw new Error('boom');
    });
    (window as { webkit?: unknown }).webkit = { messageHandlers: { quorvane: { postMessage } } };
    const b = await freshBridge('/index.html#key=abc');
    await expect(b.invoke('x')).rejects.toBe('boom');
  });

  it('delivers window events to the handlers of that name, in order, until unsubscribed', async () => {
    const b = await freshBridge('/index.html#key=abc');
    const seen: string[] = [];
    const off = await b.listen('trigger-scan', () => seen.push('first'));
    await b.listen('trigger-scan', () => seen.push('second'));
    await b.listen('other', () => seen.push('other'));
    const fire = () =>
      window.dispatchEvent(new CustomEvent('quorvane:event', { detail: { event: 'trigger-scan', payload: null } }));
    fire();
    off();
    fire();
    expect(seen).toEqual(['first', 'second', 'second']);
  });
});
