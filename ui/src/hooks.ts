import { useCallback, useState } from 'react';
import { api, errorMessage } from './api';
import { removeItemFromResults as removeFrom, sameItem } from './items';
import { readLastResult, storeLastResult } from './reload';
import type { ArchiveCandidate, ScanItem, ScanResult, VaultItem } from './types';

/**
 * Each scan's reading of the drive is one sample of the storage history, and
 * nothing else is: figures the page adjusts afterwards are no reading. A total
 * of 0 is a drive that could not be read, not a sample: storing it would pull
 * the trend towards zero. Commands run in the order they are sent, so the
 * dashboard's forecast, asked for once the result shows, already counts it.
 */
function recordReading(result: ScanResult) {
  const { used_bytes, free_bytes, total_bytes } = result;
  if (!(total_bytes > 0)) return;
  api.recordStorageSnapshot(used_bytes, free_bytes, total_bytes).catch((err) => {
    console.error('Failed to record storage snapshot:', err);
  });
}

export function useStorageScan() {
  // After the shell loads the page anew, the result this session last showed.
  const [scanResult, setScanResult] = useState<ScanResult | null>(readLastResult);
  const [scanning, setScanning] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const scan = useCallback(async () => {
    setScanning(true);
    setError(null);
    try {
      const result = await api.scanStorage();
      recordReading(result);
      // Kept before it is shown: a page that hangs the moment it shows the
      // result still shows it again once it is loaded anew.
      storeLastResult(result);
      setScanResult(result);
    } catch (err) {
      setError(errorMessage(err));
    } finally {
      setScanning(false);
    }
  }, []);

  const removeItemFromResults = useCallback((item: ScanItem) => {
    setScanResult((prev) => {
      const next = removeFrom(prev, item);
      // What was moved away never comes back with a reload.
      storeLastResult(next);
      return next;
    });
  }, []);

  return { scanResult, scanning, error, scan, removeItemFromResults };
}

export function useVault() {
  const [vaultItems, setVaultItems] = useState<VaultItem[]>([]);
  const [loading, setLoading] = useState(false);

  const initVault = useCallback(async () => {
    try {
      await api.initVault();
    } catch (err) {
      console.error('Failed to init vault:', err);
    }
  }, []);

  const moveToVault = useCallback(async (path: string, retentionDays: number, category: string) => {
    const item = await api.vaultMove(path, retentionDays, category);
    setVaultItems((prev) => [item, ...prev]);
    return item;
  }, []);

  const restoreFromVault = useCallback(async (id: number) => {
    await api.vaultRestore(id);
    setVaultItems((prev) => prev.filter((v) => v.id !== id));
  }, []);

  const listVault = useCallback(async () => {
    setLoading(true);
    try {
      setVaultItems(await api.vaultList());
    } catch (err) {
      console.error('Failed to list vault:', err);
    } finally {
      setLoading(false);
    }
  }, []);

  const purgeExpired = useCallback(async () => {
    const freed = await api.vaultPurge();
    await listVault();
    return freed;
  }, [listVault]);

  return { vaultItems, loading, initVault, moveToVault, restoreFromVault, listVault, purgeExpired };
}

export function useDrillDown() {
  const [children, setChildren] = useState<ScanItem[]>([]);
  const [loading, setLoading] = useState(false);

  /** Loads the folder's children; resolves to the error text when that failed, else null. */
  const drillDown = useCallback(async (path: string): Promise<string | null> => {
    setLoading(true);
    try {
      setChildren(await api.getItemChildren(path));
      return null;
    } catch (err) {
      console.error('Failed to drill down:', err);
      // The breadcrumb already names the new folder: the previous folder's
      // children must not stand under it, offering moves of the wrong items.
      setChildren([]);
      return errorMessage(err);
    } finally {
      setLoading(false);
    }
  }, []);

  /** A child that went to the vault leaves the list it was moved from. */
  const removeChild = useCallback((moved: ScanItem) => {
    setChildren((prev) => prev.filter((c) => !sameItem(c, moved)));
  }, []);

  return { children, loading, drillDown, removeChild };
}

export function useSmartArchive() {
  const [candidates, setCandidates] = useState<ArchiveCandidate[]>([]);
  const [volumes, setVolumes] = useState<string[]>([]);
  const [loading, setLoading] = useState(false);
  const [archiving, setArchiving] = useState(false);

  // Each resolves to the error text when its call failed, else null: the
  // screen tells the user.
  const findCandidates = useCallback(async (): Promise<string | null> => {
    setLoading(true);
    try {
      setCandidates(await api.findArchiveCandidates());
      return null;
    } catch (err) {
      console.error('Failed to find archive candidates:', err);
      return errorMessage(err);
    } finally {
      setLoading(false);
    }
  }, []);

  const loadVolumes = useCallback(async (): Promise<string | null> => {
    try {
      setVolumes(await api.listVolumes());
      return null;
    } catch (err) {
      console.error('Failed to list volumes:', err);
      return errorMessage(err);
    }
  }, []);

  const archiveProject = useCallback(async (sourcePath: string, destinationDir: string) => {
    setArchiving(true);
    try {
      const copy = await api.archiveProject(sourcePath, destinationDir);
      setCandidates((prev) => prev.filter((c) => c.path !== sourcePath));
      return copy;
    } finally {
      setArchiving(false);
    }
  }, []);

  return { candidates, volumes, loading, archiving, findCandidates, loadVolumes, archiveProject };
}
