import { useState } from 'react';
import { countOf, formatBytes } from '../format';
import { CircleAlert, CircleCheckBig, Clock, ExternalLink, FolderArchive, HardDrive, RotateCcw, Trash2, TriangleAlert } from '../icons';
import type { ToastType } from '../toasts';
import type { ArchiveCandidate, VaultItem } from '../types';
import { ConfirmDialog } from './ConfirmDialog';
import { WindowedList } from './WindowedList';
import { LeftOutNote } from './LeftOutNote';

/** Whole days until the expiry, rounded up, never below 0. */
export function daysUntil(expiresAt: string, now: number = Date.now()): number {
  const t = Date.parse(expiresAt);
  if (Number.isNaN(t)) return 0;
  return Math.max(0, Math.ceil((t - now) / 86_400_000));
}

interface VaultProps {
  items: VaultItem[];
  loading: boolean;
  /** What a vault command that is still running does, or null: the actions wait for it. */
  busy?: string | null;
  /** The names of the items on their way into the vault. */
  incoming?: string[];
  onRestore: (id: number) => void;
  onPurge: () => void;
  onPurgeAll: () => void;
  onDeletePermanently: (id: number) => void;
}

// Deleting for good cannot be undone, so it is asked for first: one entry, or
// the whole vault.
type PendingDeletion = { entry: VaultItem } | 'all' | null;

/** What the vault screen says of the moves on their way into it. */
export function incomingLine(names: string[], listed: boolean): string {
  const what = names.length === 1 ? `"${names[0]}" is` : `${names.length} items are`;
  const list = listed ? 'the entries below are those known so far; the list is read again' : 'its list is read';
  return `${what} on the way into the vault: ${list} once the move is done.`;
}

export function RecoveryVaultView({ items, loading, busy = null, incoming = [], onRestore, onPurge, onPurgeAll, onDeletePermanently }: VaultProps) {
  // A second command on a list the first is changing would act on entries
  // that may be gone by then.
  const waiting = busy !== null;
  const [pending, setPending] = useState<PendingDeletion>(null);
  const total = items.reduce((s, i) => s + i.size_bytes, 0);
  const confirm = () => {
    const what = pending;
    setPending(null);
    if (what === 'all') onPurgeAll();
    else if (what) onDeletePermanently(what.entry.id);
  };
  return (
    <div className="vault">
      <div className="vault-header">
        <div>
          <h2>Recovery Vault</h2>
          <p className="vault-subtitle">Items live here until you permanently delete them or their retention expires.</p>
        </div>
        <div className="vault-stats">
          <span className="vault-total">
            {countOf(items.length, 'item')} · {formatBytes(total)} using space
          </span>
          {items.length > 0 && (
            <div className="vault-actions">
              <button className="purge-btn" disabled={waiting} onClick={onPurge}>
                <Trash2 size={14} /> Purge Expired
              </button>
              <button className="purge-all-btn" disabled={waiting} onClick={() => setPending('all')}>
                <TriangleAlert size={14} /> Empty Vault — Free {formatBytes(total)}
              </button>
            </div>
          )}
        </div>
      </div>
      {waiting && (
        <div className="vault-busy" role="status">
          {busy}
        </div>
      )}
      {incoming.length > 0 && (
        // The vault answers its list once the move under way has ended: until
        // then the screen shows what it knows, not a wait without end.
        <div className="vault-busy vault-incoming" role="status">
          {incomingLine(incoming, items.length > 0)}
        </div>
      )}
      {loading && incoming.length === 0 ? (
        <div className="loading">Loading vault...</div>
      ) : items.length === 0 ? (
        incoming.length > 0 ? null : (
        <div className="vault-empty">
          <p>Your vault is empty. All space has been reclaimed.</p>
        </div>
        )
      ) : (
        <WindowedList
          className="vault-list"
          items={items}
          identity={(item) => String(item.id)}
          estimate={80}
          gap={6}
          renderRow={(item) => (
            <div className="vault-item">
              <div className="vault-item-info">
                <div className="vault-item-name">{item.name}</div>
                <div className="vault-item-path">{item.original_path}</div>
                <div className="vault-item-meta">
                  <Clock size={12} />
                  {daysUntil(item.expires_at)} days until auto-deletion · {item.category}
                </div>
              </div>
              <div className="vault-item-right">
                <span className="vault-item-size">{formatBytes(item.size_bytes)}</span>
                <button className="restore-btn" disabled={waiting} onClick={() => onRestore(item.id)}>
                  <RotateCcw size={14} /> Restore
                </button>
                <button className="delete-perm-btn" disabled={waiting} onClick={() => setPending({ entry: item })}>
                  <Trash2 size={14} /> Delete Now
                </button>
              </div>
            </div>
          )}
        />
      )}
      {pending === 'all' && (
        <ConfirmDialog
          title="Empty the Vault?"
          className="vault-confirm"
          confirmText="Empty Vault"
          confirmClass="modal-danger"
          confirmDisabled={waiting}
          onCancel={() => setPending(null)}
          onConfirm={confirm}
        >
          <div className="modal-body">
            <p>
              All {items.length === 1 ? '1 item' : countOf(items.length, 'item')} in the vault, <strong>{formatBytes(total)}</strong> in total, will be deleted for good.
            </p>
            <p className="modal-note">None of them can be restored afterwards.</p>
          </div>
        </ConfirmDialog>
      )}
      {pending !== null && pending !== 'all' && (
        <ConfirmDialog
          title="Delete for Good?"
          className="vault-confirm"
          confirmText="Delete Permanently"
          confirmClass="modal-danger"
          confirmDisabled={waiting}
          onCancel={() => setPending(null)}
          onConfirm={confirm}
        >
          <div className="modal-body">
            <p>
              <strong>{pending.entry.name}</strong> ({formatBytes(pending.entry.size_bytes)}) will be deleted for good.
            </p>
            <p className="modal-note">It leaves the vault and can no longer be restored to {pending.entry.original_path}.</p>
          </div>
        </ConfirmDialog>
      )}
    </div>
  );
}

export function statusClass(status: string): string {
  if (status.includes('Strong')) return 'strong';
  if (status.includes('Recommended')) return 'recommended';
  return 'consider';
}

interface ArchiveProps {
  candidates: ArchiveCandidate[];
  volumes: string[];
  loading: boolean;
  archiving: boolean;
  /** Each resolves to the error text of a failed call, else null. */
  onScan: () => Promise<string | null> | void;
  onLoadVolumes: () => Promise<string | null> | void;
  onArchive: (sourcePath: string, destinationDir: string) => Promise<string>;
  onToast: (type: ToastType, message: string) => void;
}

export function SmartArchiveView({ candidates, volumes, loading, archiving, onScan, onLoadVolumes, onArchive, onToast }: ArchiveProps) {
  const [destination, setDestination] = useState('');
  const [dialog, setDialog] = useState<ArchiveCandidate | null>(null);
  const [archived, setArchived] = useState<string[]>([]);
  const total = candidates.reduce((s, c) => s + c.size_bytes, 0);

  const confirmArchive = async (c: ArchiveCandidate) => {
    if (!destination) {
      onToast('error', 'Please select a destination volume first');
      return;
    }
    try {
      const copy = await onArchive(c.path, destination);
      setArchived((a) => [...a, c.path]);
      setDialog((d) => (d === c ? null : d));
      onToast('success', `Archived "${c.name}" to ${copy}. Copy verified. Original is safe to remove.`);
    } catch (err) {
      onToast('error', `Archive failed: ${typeof err === 'string' ? err : String(err)}`);
    }
  };

  return (
    <div className="smart-archive">
      <div className="archive-header">
        <div>
          <h2>Smart Archive</h2>
          <p className="archive-subtitle">Old projects detected. Archive to external storage, verified before suggesting removal.</p>
        </div>
        <div className="archive-actions">
          <button
            className="scan-archive-btn"
            onClick={() => {
              const told = (what: string) => (failure: string | null | void) => {
                if (typeof failure === 'string') onToast('error', `${what}${failure}`);
              };
              Promise.resolve(onScan()).then(told('Could not search for projects: '));
              Promise.resolve(onLoadVolumes()).then(told('Could not list the drives: '));
            }}
          >
            <FolderArchive size={14} /> Scan for Projects
          </button>
        </div>
      </div>
      {candidates.length > 0 && (
        <>
          <div className="volume-selector">
            <label>
              <HardDrive size={14} />
              Archive Destination:
            </label>
            <select aria-label="Archive Destination" value={destination} onChange={(e) => setDestination(e.target.value)}>
              <option value="">Select external drive...</option>
              {volumes.map((v) => (
                <option key={v} value={v}>
                  {v}
                </option>
              ))}
            </select>
            {volumes.length === 0 && (
              <span className="no-volumes">
                <CircleAlert size={12} /> No external drives detected
              </span>
            )}
          </div>
          <div className="archive-stats">
            <span>{candidates.length} projects found</span>
            <span className="archive-stats-sep">·</span>
            <span>{formatBytes(total)} total</span>
          </div>
        </>
      )}
      {!loading && <LeftOutNote commands={['find_archive_candidates']} />}
      {loading ? (
        <div className="loading">Scanning for old projects...</div>
      ) : candidates.length === 0 ? (
        <div className="archive-empty">
          <FolderArchive size={40} strokeWidth={1.5} />
          <p>Click "Scan for Projects" to find old projects that could be archived.</p>
          <p className="archive-empty-sub">
            We'll look in Developer, Projects, Desktop, and Documents folders for projects not opened in 90+ days.
          </p>
        </div>
      ) : (
        <div className="archive-list">
          {candidates.map((c) => {
            const done = archived.includes(c.path);
            return (
              <div className={`archive-item${done ? ' archived' : ''}`} key={c.path}>
                <div className="archive-item-info">
                  <div className="archive-item-header">
                    <span className="archive-item-name">{c.name}</span>
                    <span className="archive-item-type">{c.project_type}</span>
                  </div>
                  <div className="archive-item-path">{c.path}</div>
                  <div className="archive-item-meta">
                    <span className="archive-meta-tag">
                      <Clock size={11} />
                      Last opened {c.last_opened_days} days ago
                    </span>
                    <span className={`archive-status ${statusClass(c.status)}`}>{c.status}</span>
                  </div>
                </div>
                <div className="archive-item-right">
                  <span className="archive-item-size">{formatBytes(c.size_bytes)}</span>
                  {done ? (
                    <span className="archive-done">
                      <CircleCheckBig size={14} /> Archived
                    </span>
                  ) : (
                    <button className="archive-btn" disabled={archiving || !destination} onClick={() => setDialog(c)}>
                      <ExternalLink size={14} />
                      Move to External Drive
                    </button>
                  )}
                </div>
              </div>
            );
          })}
        </div>
      )}
      {dialog && (
        <ConfirmDialog
          title="Archive Project"
          confirmText={archiving ? 'Copying & Verifying...' : 'Archive Now'}
          confirmDisabled={archiving}
          onCancel={() => setDialog(null)}
          onConfirm={() => confirmArchive(dialog)}
        >
          <div className="modal-body">
            <p>
              <strong>{dialog.name}</strong> ({formatBytes(dialog.size_bytes)})
            </p>
            <p>
              Will be copied to: <code>{`${destination}/${dialog.name}`}</code>
            </p>
            <p className="modal-note">
              The copy will be verified before anything changes. Your original project stays untouched until you manually delete it.
            </p>
          </div>
        </ConfirmDialog>
      )}
    </div>
  );
}
