// A stand-in for the native side: tests set what each command answers and
// read back every call in order.
import { vi } from 'vitest';

export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export const fake = {
  commands: {} as Record<string, Handler>,
  calls: [] as { cmd: string; args: Record<string, unknown> }[],
  listeners: new Map<string, ((p: unknown) => void)[]>(),
  reset() {
    this.commands = {};
    this.calls = [];
    this.listeners = new Map();
  },
  emit(event: string, payload: unknown = null) {
    for (const h of this.listeners.get(event) ?? []) h(payload);
  },
  callsOf(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd);
  },
  names() {
    return this.calls.map((c) => c.cmd);
  },
};

export const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
  fake.calls.push({ cmd, args });
  const handler = fake.commands[cmd];
  if (!handler) return null;
  return handler(args);
});

export const listen = vi.fn(async (event: string, handler: (p: unknown) => void) => {
  fake.listeners.set(event, [...(fake.listeners.get(event) ?? []), handler]);
  return () => {
    fake.listeners.set(event, (fake.listeners.get(event) ?? []).filter((h) => h !== handler));
  };
});
