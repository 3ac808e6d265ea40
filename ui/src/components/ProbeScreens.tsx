import { useCallback, useEffect, useRef, useState } from 'react';
import { errorMessage } from '../api';
import { invoke } from '../bridge';
import { countOf, formatBytes } from '../format';
import { Copy, Globe } from '../icons';
import type { ToastType } from '../toasts';
import { WindowedList } from './WindowedList';
import { LeftOutNote } from './LeftOutNote';

type Toaster = { onToast?: (type: ToastType, message: string) => void };

/** True while the screen that holds it is shown; replies after that are dropped. */
export function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

/** One probe run on demand: its findings, whether it runs, whether it ever answered. */
export function useProbe<T>(cmd: string, onFailure?: (error: string) => void) {
  const alive = useAlive();
  const [findings, setFindings] = useState<T[]>([]);
  const [searching, setSearching] = useState(false);
  const [searched, setSearched] = useState(false);
  const run = useCallback(async () => {
    setSearching(true);
    try {
      const answer = await invoke<T[]>(cmd, {});
      if (!alive.current) return;
      setFindings(answer ?? []);
      setSearched(true);
    } catch (err) {
      console.error(err);
      // The user sees it too: the screen alone would look as if nothing happened.
      if (alive.current) onFailure?.(errorMessage(err));
    } finally {
      if (alive.current) setSearching(false);
    }
  }, [cmd, alive, onFailure]);
  return { findings, searching, searched, run };
}

interface DuplicateGroup {
  file_name: string;
  count: number;
  total_wasted: number;
  paths: string[];
}

interface BrowserCache {
  browser: string;
  size_bytes: number;
  clean_command: string;
}

export function DuplicatesView({ onToast }: Toaster) {
  const failed = useCallback((e: string) => onToast?.('error', `Duplicate search failed: ${e}`), [onToast]);
  const { findings, searching, searched, run } = useProbe<DuplicateGroup>('detect_duplicates', failed);
  const wasted = findings.reduce((s, g) => s + g.total_wasted, 0);
  return (
    <div className="duplicates-view">
      <div className="duplicates-header">
        <div>
          <h2>Duplicate Files</h2>
          <p className="duplicates-sub">Find identical files wasting space across Desktop, Documents, and Downloads.</p>
        </div>
        <button className="scan-dupes-btn" disabled={searching} onClick={run}>
          {searching ? 'Scanning...' : 'Find Duplicates'}
        </button>
      </div>
      {searched && <LeftOutNote commands={['detect_duplicates']} />}
      {searched && findings.length === 0 && (
        <div className="duplicates-empty">
          <p>No duplicate files found. Your storage is clean!</p>
        </div>
      )}
      {findings.length > 0 && (
        <>
          <div className="duplicates-stats">
            <span>{countOf(findings.length, 'duplicate group')}</span>
            <span className="dupes-wasted">Wasted space: {formatBytes(wasted)}</span>
          </div>
          <WindowedList
            className="duplicates-list"
            items={findings}
            identity={(g) => g.paths.join('\u0000')}
            estimate={120}
            gap={6}
            renderRow={(g) => (
              <div className="duplicate-group">
                <div className="dupe-header">
                  <Copy size={14} />
                  <span className="dupe-name">{g.file_name}</span>
                  <span className="dupe-count">{g.count} copies</span>
                  <span className="dupe-wasted">{formatBytes(g.total_wasted)} wasted</span>
                </div>
                <div className="dupe-paths">
                  {g.paths.map((p, j) => (
                    <div className="dupe-path" key={j}>
                      {j === 0 ? '📁 Keep: ' : '🗑 Remove: '}
                      {p}
                    </div>
                  ))}
                </div>
              </div>
            )}
          />
        </>
      )}
    </div>
  );
}

export function BrowserCachesView({ onToast }: Toaster) {
  const failed = useCallback((e: string) => onToast?.('error', `Browser cache detection failed: ${e}`), [onToast]);
  const { findings, searching, searched, run } = useProbe<BrowserCache>('detect_browser_caches', failed);
  const total = findings.reduce((s, c) => s + c.size_bytes, 0);
  return (
    <div className="browsers-view">
      <div className="browsers-header">
        <div>
          <h2>Browser Caches</h2>
          <p className="browsers-sub">Detect cached data from all your browsers.</p>
        </div>
        <button className="scan-browsers-btn" disabled={searching} onClick={run}>
          {searching ? 'Detecting...' : 'Detect Caches'}
        </button>
      </div>
      {searched && <LeftOutNote commands={['detect_browser_caches']} />}
      {searched && findings.length === 0 && (
        <div className="browsers-empty">
          <p>No significant browser caches detected.</p>
        </div>
      )}
      {findings.length > 0 && (
        <>
          <div className="browsers-stats">Total browser cache: {formatBytes(total)}</div>
          <div className="browsers-list">
            {findings.map((c, i) => (
              <div className="browser-item" key={i}>
                <div className="browser-info">
                  <Globe size={16} />
                  <span className="browser-name">{c.browser}</span>
                </div>
                <span className="browser-size">{formatBytes(c.size_bytes)}</span>
                <code className="browser-command">{c.clean_command}</code>
              </div>
            ))}
          </div>
        </>
      )}
    </div>
  );
}
