import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { api, errorMessage } from './api';
import { listen } from './bridge';
import { playChime } from './chime';
import { Dashboard } from './components/Dashboard';
import { StorageExplorer, TreemapView } from './components/Explorer';
import { BatchMoveDialog, CelebrationOverlay, SingleMoveDialog } from './components/MoveDialogs';
import { Onboarding } from './components/Onboarding';
import { ReloadNotice } from './components/ReloadNotice';
import { LivePulseView } from './components/LivePulse';
import { MacHealthView } from './components/MacHealth';
import { BrowserCachesView, DuplicatesView } from './components/ProbeScreens';
import { RecoveryVaultView, SmartArchiveView } from './components/VaultArchive';
import { SettingsView } from './components/SettingsView';
import {
  ExplorerViewToggle,
  ScanErrorBanner,
  ScanningPanel,
  ScanPrompt,
  Sidebar,
  type ScreenId,
} from './components/ShellBlocks';
import { countOf, formatBytes, prepareCounts } from './format';
import { useDrillDown, useSmartArchive, useStorageScan, useVault } from './hooks';
import { canMove, isFileItem, isGroupItem, isInside } from './items';
import { beginRun, cutOffNow, endRun, inFlight, reconcileRuns, settleItem, takeRuns } from './moves';
import { reloadNotice, reloadReason } from './reload';
import { defaultSettings, loadSettings, readOnboarded, storeOnboarded, storeSettings, type AppSettings } from './settings';
import { makeToastId, ToastContainer, type Toast, type ToastType } from './toasts';
import type { ScanItem } from './types';

const CELEBRATION_MS = 2500;

// The vault's answer for an entry it has no record of.
const MISSING_ENTRY = 'Vault item not found: Query returned no rows';

// The sidebar and the two big screens draw again only when what they show
// changes, not with every dialog, toast or celebration the root opens: the
// explorer alone can hold hundreds of rows.
const SidebarBlock = memo(Sidebar);
const DashboardScreen = memo(Dashboard);
const ExplorerList = memo(StorageExplorer);

export function App() {
  const { scanResult, scanning, error, scan, removeItemFromResults } = useStorageScan();
  const vault = useVault();
  const drill = useDrillDown();
  const archive = useSmartArchive();

  const [activeScreen, setActiveScreen] = useState<ScreenId>('dashboard');
  const [showTreemap, setShowTreemap] = useState(false);
  // Where a treemap tile click opens the list view, used once: drilled into
  // a folder, or at the top with a file's advisor open.
  const [explorerStart, setExplorerStart] = useState<string | null>(null);
  const [explorerPick, setExplorerPick] = useState<ScanItem | null>(null);
  const [toasts, setToasts] = useState<Toast[]>([]);
  const [pendingMove, setPendingMove] = useState<{ item: ScanItem; retentionDays: number } | null>(null);
  const [pendingBatch, setPendingBatch] = useState<ScanItem[] | null>(null);
  const [settings, setSettings] = useState<AppSettings>(defaultSettings);
  const [onboarded, setOnboarded] = useState<boolean>(() => readOnboarded());
  const [celebrationBytes, setCelebrationBytes] = useState<number | null>(null);
  // Loaded anew by the shell: says so, and whether the last result came back.
  const [reloadText, setReloadText] = useState<string | null>(() => reloadNotice(reloadReason(), scanResult !== null));
  const dismissReload = useCallback(() => setReloadText(null), []);
  // The items of the result shown that went into the vault: their advisor
  // offers no second move. A new scan starts the list afresh.
  const [movedItems, setMovedItems] = useState<ReadonlySet<ScanItem>>(() => new Set());
  const markMoved = useCallback((item: ScanItem) => setMovedItems((prev) => new Set(prev).add(item)), []);
  // A scan that brought a new result answers the reload notice: what it said
  // of the result shown, or of the missing one, no longer holds.
  const wasScanning = useRef(false);
  useEffect(() => {
    if (scanning) setMovedItems(new Set());
    else if (wasScanning.current && error === null) setReloadText(null);
    wasScanning.current = scanning;
  }, [scanning, error]);
  // The paths whose move is under way: their rows say so until it answers.
  const [moving, setMoving] = useState<ReadonlySet<string>>(() => new Set());
  // The guards read the moves under way at the moment of the click.
  const movingNow = useRef(moving);
  movingNow.current = moving;
  // The names of the items on their way into the vault, for its screen.
  const [movingNames, setMovingNames] = useState<ReadonlyMap<string, string>>(() => new Map());
  const noteMoving = useCallback((items: { path: string; name: string }[], on: boolean) => {
    setMoving((prev) => {
      const next = new Set(prev);
      for (const i of items) {
        if (on) next.add(i.path);
        else next.delete(i.path);
      }
      return next;
    });
    setMovingNames((prev) => {
      const next = new Map(prev);
      for (const i of items) {
        if (on) next.set(i.path, i.name);
        else next.delete(i.path);
      }
      return next;
    });
  }, []);
  // What the vault is doing while one of its commands runs, or null; its
  // list's actions wait meanwhile.
  const [vaultBusy, setVaultBusy] = useState<string | null>(null);
  // Whether Smart Archive's search has answered: until then the plan cannot
  // say which projects that screen offers.
  const [projectsSearched, setProjectsSearched] = useState(false);
  const { findCandidates } = archive;
  const findProjects = useCallback(async () => {
    const failure = await findCandidates();
    if (failure === null) setProjectsSearched(true);
    return failure;
  }, [findCandidates]);

  // The listeners registered once at start read the current state via refs.
  const latest = useRef({ scanResult, scanning, scan, listVault: vault.listVault, removeItemFromResults });
  latest.current = { scanResult, scanning, scan, listVault: vault.listVault, removeItemFromResults };

  const addToast = useCallback((type: ToastType, message: string) => {
    setToasts((prev) => [...prev, { id: makeToastId(), type, message }]);
  }, []);
  const dismissToast = useCallback((id: string) => {
    setToasts((prev) => prev.filter((t) => t.id !== id));
  }, []);

  const { drillDown: loadChildren, removeChild } = drill;
  // A folder that cannot be listed shows empty under its breadcrumb, and says why.
  const [drillError, setDrillError] = useState<string | null>(null);
  const drillDown = useCallback(
    async (path: string) => {
      const failure = await loadChildren(path);
      setDrillError(failure);
      if (failure !== null) addToast('error', `Failed to explore contents: ${failure}`);
    },
    [loadChildren, addToast],
  );

  // The celebration's timer goes with the page: one left running would set
  // the state of an app that is gone.
  const celebrationTimer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(celebrationTimer.current), []);
  const celebrate = useCallback((bytes: number) => {
    setCelebrationBytes(bytes);
    window.clearTimeout(celebrationTimer.current);
    celebrationTimer.current = window.setTimeout(() => setCelebrationBytes(null), CELEBRATION_MS);
  }, []);

  const showExplorer = useCallback(() => setActiveScreen('explorer'), []);
  const explorerStartTaken = useCallback(() => {
    setExplorerStart(null);
    setExplorerPick(null);
  }, []);

  // The main area is one scroller for every screen: each screen opens at its top.
  const mainArea = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    if (mainArea.current) mainArea.current.scrollTop = 0;
  }, [activeScreen, showTreemap]);

  const showScreen = useCallback((screen: ScreenId) => {
    setActiveScreen(screen);
    if (screen === 'vault') latest.current.listVault();
  }, []);

  // Start-up, after the first paint: vault and settings, the tray's trigger,
  // then the keyboard.
  useEffect(() => {
    vault.initVault();
    setSettings(loadSettings());
    // Moves the page before this one sent and never saw answered: the vault's
    // own list says which arrived; the result shown offers those no more.
    const runs = takeRuns();
    if (runs.length > 0) {
      // What is known now is said now; the vault answers once the move on
      // its way has ended, and its answer takes the place of this line.
      const sent = inFlight(runs);
      noteMoving(sent, true);
      const known = cutOffNow(runs);
      setReloadText((t) => (t === null ? known : `${t} ${known}`));
      const say = (text: string) => {
        noteMoving(sent, false);
        setReloadText((t) => (t === null ? text : t.includes(known) ? t.replace(known, text) : `${t} ${text}`));
      };
      api.vaultList().then(
        (entries) => {
          const { arrived, text } = reconcileRuns(runs, entries);
          const items = latest.current.scanResult?.items ?? [];
          for (const [path, entry] of arrived) {
            // An item of the result, or a child from a drill-down: then the
            // folders that held it lose what the vault says it took.
            const item = items.find((i) => i.path === path) ?? ({ path, name: entry.name, size_bytes: entry.size_bytes, file_count: 0 } as ScanItem);
            latest.current.removeItemFromResults(item);
            markMoved(item);
          }
          say(text);
        },
        (err) => {
          console.error('Failed to list vault:', err);
          say(`Whether the last move reached the Recovery Vault is unknown (${errorMessage(err)}): the Recovery Vault screen lists what it holds.`);
        },
      );
    }
    // Off the first paint, before anyone opens an advisor.
    const prepared = window.setTimeout(prepareCounts, 0);

    let unlisten: (() => void) | undefined;
    let gone = false;
    listen<null>('trigger-scan', () => {
      latest.current.scan();
    }).then(
      (u) => {
        if (gone) u();
        else unlisten = u;
      },
      () => undefined,
    );

    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      const now = latest.current;
      switch (e.key) {
        case '1':
          setActiveScreen('dashboard');
          break;
        case '2':
          if (now.scanResult) setActiveScreen('explorer');
          break;
        case '3':
          setActiveScreen('vault');
          now.listVault();
          break;
        case '4':
          setActiveScreen('archive');
          break;
        case 'r':
          now.scan();
          break;
        case ',':
          setActiveScreen('settings');
          break;
        default:
          return;
      }
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      gone = true;
      window.clearTimeout(prepared);
      unlisten?.();
      window.removeEventListener('keydown', onKey);
    };
    // Runs once for the page's lifetime.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Auto-scan whenever the setting changes to on, the stored value included.
  useEffect(() => {
    if (settings.autoScanOnLaunch && !latest.current.scanResult && !latest.current.scanning) {
      latest.current.scan();
    }
  }, [settings.autoScanOnLaunch]);

  const completeOnboarding = useCallback(() => {
    storeOnboarded();
    setOnboarded(true);
    latest.current.scan();
  }, []);

  const saveSettings = useCallback(
    (next: AppSettings) => {
      setSettings(next);
      try {
        storeSettings(next);
      } catch (err) {
        addToast('error', `Failed to save settings: ${errorMessage(err)}`);
        return;
      }
      addToast('success', 'Settings saved');
    },
    [addToast],
  );

  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  // A drilled child carries no category of its own: its entry in the vault
  // takes that of the scanned folder that holds it.
  const moveCategory = useCallback((item: ScanItem) => {
    if (item.category !== 'Drill-down') return item.category;
    const holder = latest.current.scanResult?.items.find((i) => !isGroupItem(i) && isInside(item.path, i.path));
    return holder?.category ?? item.category;
  }, []);

  // A group of small files stands for part of a folder; it is never handed to
  // the vault, whatever screen asks.
  const onMoveToVault = useCallback((item: ScanItem) => {
    // An item on its way into the vault is never offered a second time.
    if (!canMove(item) || movingNow.current.has(item.path)) return;
    setPendingMove({ item, retentionDays: settingsRef.current.defaultRetentionDays });
  }, []);
  const onQuickClean = useCallback((items: ScanItem[]) => {
    const movable = items.filter((i) => canMove(i) && !movingNow.current.has(i.path));
    if (movable.length === 0) return;
    setPendingBatch(movable);
  }, []);

  const confirmMove = useCallback(async () => {
    if (!pendingMove) return;
    const { item, retentionDays } = pendingMove;
    setPendingMove(null);
    if (movingNow.current.has(item.path)) return;
    const run = beginRun([item], false);
    noteMoving([item], true);
    try {
      await vault.moveToVault(item.path, retentionDays, moveCategory(item));
    } catch (err) {
      addToast('error', `Failed to move "${item.name}": ${errorMessage(err)}`);
      return;
    } finally {
      endRun(run);
      noteMoving([item], false);
    }
    removeItemFromResults(item);
    removeChild(item);
    markMoved(item);
    addToast('success', `Moved "${item.name}" to vault (${formatBytes(item.size_bytes)} recoverable for ${retentionDays} days)`);
    playChime();
    celebrate(item.size_bytes);
  }, [pendingMove, vault, addToast, removeItemFromResults, removeChild, markMoved, noteMoving, moveCategory, celebrate]);

  const confirmBatchMove = useCallback(async () => {
    if (!pendingBatch) return;
    // The batch's items are its own from now on: each shows as on its way
    // until its move answers, and no other button takes it meanwhile.
    const items = pendingBatch.filter((i) => !movingNow.current.has(i.path));
    setPendingBatch(null);
    if (items.length === 0) return;
    let count = 0;
    let bytes = 0;
    const run = beginRun(items, true);
    noteMoving(items, true);
    for (const item of items) {
      try {
        await vault.moveToVault(item.path, settingsRef.current.defaultRetentionDays, moveCategory(item));
        removeItemFromResults(item);
        removeChild(item);
        markMoved(item);
        settleItem(run, true);
        count += 1;
        bytes += item.size_bytes;
      } catch (err) {
        settleItem(run, false);
        addToast('error', `Failed: ${item.name} — ${errorMessage(err)}`);
      } finally {
        noteMoving([item], false);
      }
    }
    endRun(run);
    if (count > 0) {
      addToast('success', `Cleaned ${countOf(count, 'item')} → ${formatBytes(bytes)} moved to Recovery Vault`);
      playChime();
      celebrate(bytes);
    }
  }, [pendingBatch, vault, addToast, removeItemFromResults, removeChild, markMoved, noteMoving, moveCategory, celebrate]);

  // Runs one vault command with the list's actions waiting and `doing`
  // shown, until the command answers; a reload after it shows its own line.
  const vaultCommand = useCallback(async <T,>(doing: string, command: () => Promise<T>): Promise<T> => {
    setVaultBusy(doing);
    try {
      return await command();
    } finally {
      setVaultBusy(null);
    }
  }, []);
  // An entry that another command or process removed: the list was out of
  // date, so it is read again and the row goes.
  const vaultEntryFailure = useCallback(
    async (prefix: string, err: unknown) => {
      const message = errorMessage(err);
      const gone = message === MISSING_ENTRY;
      addToast('error', `${prefix}${gone ? 'This item is no longer in the vault' : message}`);
      if (gone) await vault.listVault();
    },
    [vault, addToast],
  );

  const onRestore = useCallback(
    async (id: number) => {
      try {
        await vaultCommand('Restoring...', () => vault.restoreFromVault(id));
      } catch (err) {
        await vaultEntryFailure('Restore failed: ', err);
        return;
      }
      addToast('success', 'Item restored to original location');
    },
    [vault, addToast, vaultCommand, vaultEntryFailure],
  );
  const onPurge = useCallback(async () => {
    try {
      const freed = await vaultCommand('Purging expired items...', vault.purgeExpired);
      addToast('info', `Purged expired items, freed ${formatBytes(freed)}`);
    } catch (err) {
      // A purge that stopped short removed some entries and kept others:
      // the list shows what stays.
      addToast('error', `Purge failed: ${errorMessage(err)}`);
      await vault.listVault();
    }
  }, [vault, addToast, vaultCommand]);
  const onPurgeAll = useCallback(async () => {
    let freed: number;
    try {
      freed = await vaultCommand('Emptying the vault...', api.vaultPurgeAll);
    } catch (err) {
      addToast('error', `Failed to empty vault: ${errorMessage(err)}`);
      await vault.listVault();
      return;
    }
    addToast('success', `Vault emptied — ${formatBytes(freed)} permanently freed`);
    await vault.listVault();
  }, [vault, addToast, vaultCommand]);
  const onDeletePermanently = useCallback(
    async (id: number) => {
      let freed: number;
      try {
        freed = await vaultCommand('Deleting...', () => api.vaultDeletePermanently(id));
      } catch (err) {
        await vaultEntryFailure('Delete failed: ', err);
        return;
      }
      addToast('success', `Permanently deleted — ${formatBytes(freed)} freed`);
      await vault.listVault();
    },
    [vault, addToast, vaultCommand, vaultEntryFailure],
  );

  const screenProps = {
    vault,
    vaultBusy,
    incoming: movingNames,
    archive,
    findProjects,
    onRestore,
    onPurge,
    onPurgeAll,
    onDeletePermanently,
    addToast,
  };

  const onDashboard = activeScreen === 'dashboard';
  return (
    <div className="app">
      <SidebarBlock
        activeScreen={activeScreen}
        hasResult={scanResult !== null}
        scanning={scanning}
        onNavigate={showScreen}
        onScan={scan}
      />
      {/* The reload notice is a strip of its own under the main area: it covers
          nothing there, and the area's buttons stay where they are with it
          and without it. */}
      <div className="main-column">
        <main className="main-content" ref={mainArea}>
          {!scanResult && !scanning && onDashboard && !onboarded && <Onboarding onComplete={completeOnboarding} />}
          {!scanResult && !scanning && onDashboard && onboarded && <ScanPrompt onScan={scan} />}
          {scanning && <ScanningPanel />}
          {error !== null && <ScanErrorBanner error={error} onRetry={scan} />}
          {!scanning && scanResult && onDashboard && (
            <DashboardScreen
              result={scanResult}
              moving={moving}
              archiveProjects={projectsSearched ? archive.candidates : null}
              onShowWhy={showExplorer}
              onMoveToVault={onMoveToVault}
              onQuickClean={onQuickClean}
            />
          )}
          {!scanning && scanResult && activeScreen === 'explorer' && (
            <div className="explorer-wrapper">
              <ExplorerViewToggle showTreemap={showTreemap} onChange={setShowTreemap} />
              {showTreemap ? (
                <TreemapView
                  items={scanResult.items}
                  onItemClick={(item) => {
                    setShowTreemap(false);
                    // A file has no contents to list: its tile opens the item itself.
                    if (isFileItem(item)) {
                      setExplorerPick(item);
                      return;
                    }
                    setExplorerStart(item.path);
                    drillDown(item.path);
                  }}
                />
              ) : (
                <ExplorerList
                  result={scanResult}
                  children={drill.children}
                  childrenLoading={drill.loading}
                  childrenError={drillError}
                  initialPath={explorerStart}
                  initialSelection={explorerPick}
                  moved={movedItems}
                  moving={moving}
                  onStartTaken={explorerStartTaken}
                  onMoveToVault={onMoveToVault}
                  onBatchClean={onQuickClean}
                  onDrillDown={drillDown}
                />
              )}
            </div>
          )}
          {activeScreen !== 'dashboard' && activeScreen !== 'explorer' && activeScreen !== 'settings' && (
            <Screens screen={activeScreen} {...screenProps} />
          )}
          {activeScreen === 'settings' && <SettingsView settings={settings} onSave={saveSettings} />}
        </main>
        {reloadText !== null && <ReloadNotice text={reloadText} onDismiss={dismissReload} />}
      </div>
      {pendingMove && (
        <SingleMoveDialog
          item={pendingMove.item}
          retentionDays={pendingMove.retentionDays}
          onCancel={() => setPendingMove(null)}
          onConfirm={confirmMove}
        />
      )}
      {pendingBatch && (
        <BatchMoveDialog
          items={pendingBatch}
          retentionDays={settings.defaultRetentionDays}
          onCancel={() => setPendingBatch(null)}
          onConfirm={confirmBatchMove}
        />
      )}
      <ToastContainer toasts={toasts} onDismiss={dismissToast} />
      {celebrationBytes !== null && celebrationBytes > 0 && <CelebrationOverlay bytes={celebrationBytes} />}
    </div>
  );
}

interface ScreensProps {
  screen: string;
  vault: ReturnType<typeof useVault>;
  vaultBusy: string | null;
  incoming: ReadonlyMap<string, string>;
  archive: ReturnType<typeof useSmartArchive>;
  findProjects: () => Promise<string | null>;
  onRestore: (id: number) => void;
  onPurge: () => void;
  onPurgeAll: () => void;
  onDeletePermanently: (id: number) => void;
  addToast: (type: ToastType, message: string) => void;
}

// The screens below the explorer: vault, archive and the health tools.
function Screens(p: ScreensProps) {
  switch (p.screen) {
    case 'vault':
      return (
        <RecoveryVaultView
          items={p.vault.vaultItems}
          loading={p.vault.loading}
          busy={p.vaultBusy}
          incoming={[...p.incoming.values()]}
          onRestore={p.onRestore}
          onPurge={p.onPurge}
          onPurgeAll={p.onPurgeAll}
          onDeletePermanently={p.onDeletePermanently}
        />
      );
    case 'archive':
      return (
        <SmartArchiveView
          candidates={p.archive.candidates}
          volumes={p.archive.volumes}
          loading={p.archive.loading}
          archiving={p.archive.archiving}
          onScan={p.findProjects}
          onLoadVolumes={p.archive.loadVolumes}
          onArchive={p.archive.archiveProject}
          onToast={p.addToast}
        />
      );
    case 'duplicates':
      return <DuplicatesView onToast={p.addToast} />;
    case 'browsers':
      return <BrowserCachesView onToast={p.addToast} />;
    case 'health':
      return <MacHealthView />;
    case 'pulse':
      return <LivePulseView />;
    default:
      return null;
  }
}
