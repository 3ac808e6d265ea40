// One typed wrapper per native command. Failures reject with the command's
// error string, unchanged.
import { invoke } from './bridge';
import type { ArchiveCandidate, ScanItem, ScanResult, StorageForecast, VaultItem } from './types';

export const api = {
  scanStorage: () => invoke<ScanResult>('scan_storage', {}),
  getItemChildren: (path: string) => invoke<ScanItem[]>('get_item_children', { path }),
  initVault: () => invoke<null>('init_vault', {}),
  vaultMove: (path: string, retentionDays: number, category: string) =>
    invoke<VaultItem>('vault_move', { path, retentionDays, category }),
  vaultList: () => invoke<VaultItem[]>('vault_list', {}),
  vaultRestore: (id: number) => invoke<null>('vault_restore', { id }),
  vaultPurge: () => invoke<number>('vault_purge', {}),
  vaultPurgeAll: () => invoke<number>('vault_purge_all', {}),
  vaultDeletePermanently: (id: number) => invoke<number>('vault_delete_permanently', { id }),
  findArchiveCandidates: () => invoke<ArchiveCandidate[]>('find_archive_candidates', {}),
  listVolumes: () => invoke<string[]>('list_volumes', {}),
  archiveProject: (sourcePath: string, destinationDir: string) =>
    invoke<string>('archive_project', { sourcePath, destinationDir }),
  recordStorageSnapshot: (usedBytes: number, freeBytes: number, totalBytes: number) =>
    invoke<null>('record_storage_snapshot', { usedBytes, freeBytes, totalBytes }),
  getStorageForecast: () => invoke<StorageForecast>('get_storage_forecast', {}),
};

/** Errors reach the page as strings; anything else is turned into one. */
export function errorMessage(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}
