// The page's only way to the native side. Two transports share one contract:
// the shipped program's web view offers a script-message handler; the
// test-only dev server offers a loopback endpoint. Either way a call resolves
// with the command's JSON value or rejects with the bare error string.
//
// In the web view a message is answered at once: with its refusal, a shell
// operation's value, or {queued: true}. A queued command's reply comes later
// as a "quorvane:answer" window event carrying the call's id and the reply
// as JSON text, behind the command's own events. A successful reply may
// also say which places its answer had to leave out ("left_out").
import { recordLeftOut } from './leftOut';

export type EventHandler<T = unknown> = (payload: T) => void;

interface BridgeEvent {
  event: string;
  payload: unknown;
}

interface Reply {
  ok: boolean;
  value?: unknown;
  error?: unknown;
  left_out?: unknown;
  events?: BridgeEvent[];
}

interface Answer {
  id: string;
  reply: string;
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { quorvane?: MessageHandler } };
  }
}

const KEY_STORE = 'quorvane-bridge-key';
const INVOKE_PATH = '/__quorvane/invoke';

let bridgeKey = '';
const handlers = new Map<string, EventHandler[]>();
// Calls whose command was queued, by id. The prefix is this document's own:
// an answer meant for a document loaded before it never matches.
const waiting = new Map<string, (reply: unknown) => void>();
const callPrefix = randomPrefix();
let callCount = 0;

function randomPrefix(): string {
  try {
    const bytes = new Uint8Array(12);
    window.crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  } catch {
    return `${Date.now().toString(36)}${Math.random().toString(36).slice(2)}`;
  }
}

function takeKey(): string {
  let fromHash: string | null = null;
  try {
    const hash = window.location.hash;
    if (hash.length > 1) fromHash = new URLSearchParams(hash.slice(1)).get('key');
  } catch {
    fromHash = null;
  }
  if (fromHash) {
    try {
      window.sessionStorage.setItem(KEY_STORE, fromHash);
    } catch {
      // Without session storage a reload loses the key; the call then fails
      // visibly instead of the page breaking here.
    }
    try {
      const { pathname, search } = window.location;
      window.history.replaceState(window.history.state, '', pathname + search);
    } catch {
      // Some embedders refuse history changes; the key still works.
    }
    return fromHash;
  }
  try {
    return window.sessionStorage.getItem(KEY_STORE) ?? '';
  } catch {
    return '';
  }
}

function deliver(event: string, payload: unknown): void {
  const list = handlers.get(event);
  if (!list) return;
  for (const handler of [...list]) {
    try {
      handler(payload);
    } catch (err) {
      console.error(`Handler for "${event}" failed:`, err);
    }
  }
}

function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  if (err === undefined || err === null) return 'Unknown error';
  try {
    return JSON.stringify(err);
  } catch {
    return String(err);
  }
}

function settle<T>(cmd: string, reply: unknown): T {
  if (!reply || typeof reply !== 'object') {
    throw 'Invalid reply from the native side';
  }
  const r = reply as Reply;
  if (Array.isArray(r.events)) {
    for (const e of r.events) {
      if (e && typeof e.event === 'string') deliver(e.event, e.payload);
    }
  }
  if (r.ok === true) {
    recordLeftOut(cmd, r.left_out);
    return (r.value ?? null) as T;
  }
  throw errorText(r.error);
}

function isQueued(reply: unknown): boolean {
  return !!reply && typeof reply === 'object' && (reply as { queued?: unknown }).queued === true;
}

function onAnswer(e: Event): void {
  const detail = (e as CustomEvent).detail as Answer | undefined;
  if (!detail || typeof detail.id !== 'string') return;
  const resolve = waiting.get(detail.id);
  if (!resolve) return;
  waiting.delete(detail.id);
  let reply: unknown;
  try {
    reply = JSON.parse(detail.reply);
  } catch {
    reply = { ok: false, error: 'The reply could not be read as JSON' };
  }
  resolve(reply);
}

function nativeHandler(): MessageHandler | undefined {
  return window.webkit?.messageHandlers?.quorvane;
}

/** Calls a native command; rejects with the command's error string. */
export async function invoke<T>(cmd: string, args?: object): Promise<T> {
  const body = { cmd, args: args ?? {} };
  const native = nativeHandler();
  if (native) {
    callCount += 1;
    const id = `${callPrefix}-${callCount}`;
    // Waiting before the message goes: the answer may overtake the message's
    // own reply.
    const answered = new Promise<unknown>((resolve) => waiting.set(id, resolve));
    let reply: unknown;
    try {
      reply = await native.postMessage({ key: bridgeKey, ...body, id });
    } catch (err) {
      waiting.delete(id);
      throw errorText(err);
    }
    if (!isQueued(reply)) {
      waiting.delete(id);
      return settle<T>(cmd, reply);
    }
    return settle<T>(cmd, await answered);
  }
  let response: Response;
  try {
    response = await fetch(INVOKE_PATH, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quorvane-Key': bridgeKey },
      body: JSON.stringify(body),
    });
  } catch (err) {
    throw errorText(err);
  }
  let reply: unknown;
  try {
    reply = await response.json();
  } catch {
    throw `Bridge request failed with HTTP status ${response.status}`;
  }
  return settle<T>(cmd, reply);
}

/** Subscribes to a native event; resolves with the unsubscribe function. */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const h = handler as EventHandler;
  const list = handlers.get(event) ?? [];
  list.push(h);
  handlers.set(event, list);
  return () => {
    const current = handlers.get(event);
    if (!current) return;
    const i = current.indexOf(h);
    if (i >= 0) current.splice(i, 1);
    if (current.length === 0) handlers.delete(event);
  };
}

function onWindowEvent(e: Event): void {
  const detail = (e as CustomEvent).detail as BridgeEvent | undefined;
  if (detail && typeof detail.event === 'string') deliver(detail.event, detail.payload);
}

bridgeKey = takeKey();
window.addEventListener('quorvane:event', onWindowEvent);
window.addEventListener('quorvane:answer', onAnswer);

/** For tests: the key this page holds. */
export function currentKey(): string {
  return bridgeKey;
}
