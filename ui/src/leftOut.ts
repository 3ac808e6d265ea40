// What each command's last answer left out, and why: a share that does not
// answer, a folder that stopped answering. The native side sends it beside
// the value ("left_out"); an answer without it left nothing out. Kept here,
// apart from the screens, so that a note beside a result shows what the
// answer that made the result said, whichever screen asked.
import { useEffect, useState } from 'react';

export interface LeftOutPlace {
  place: string;
  reason: string;
}

const last = new Map<string, LeftOutPlace[]>();
const watchers = new Set<() => void>();

function placesIn(value: unknown): LeftOutPlace[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((p): p is LeftOutPlace => !!p && typeof p.place === 'string' && typeof p.reason === 'string')
    .map((p) => ({ place: p.place, reason: p.reason }));
}

/** Called with each successful answer's "left_out" member (undefined when none). */
export function recordLeftOut(cmd: string, value: unknown): void {
  const places = placesIn(value);
  if (places.length === 0 && !last.has(cmd)) return;
  if (places.length === 0) last.delete(cmd);
  else last.set(cmd, places);
  for (const w of [...watchers]) w();
}

export function leftOutOf(commands: readonly string[]): LeftOutPlace[] {
  const seen = new Set<string>();
  const out: LeftOutPlace[] = [];
  for (const cmd of commands) {
    for (const p of last.get(cmd) ?? []) {
      if (seen.has(p.place)) continue;
      seen.add(p.place);
      out.push(p);
    }
  }
  return out;
}

/** The places the last answers of `commands` left out, kept up to date. */
export function useLeftOut(commands: readonly string[]): LeftOutPlace[] {
  const key = commands.join('\n');
  const [places, setPlaces] = useState(() => leftOutOf(commands));
  useEffect(() => {
    const list = key.split('\n');
    const update = () => setPlaces(leftOutOf(list));
    update();
    watchers.add(update);
    return () => {
      watchers.delete(update);
    };
  }, [key]);
  return places;
}

/** For tests: forgets every answer. */
export function resetLeftOut(): void {
  last.clear();
  for (const w of [...watchers]) w();
}
