import { formatBytes } from '../format';
import { holdsOwnFiles, verifiedRegenerating } from '../items';
import type { ScanItem } from '../types';
import { ConfirmDialog } from './ConfirmDialog';

/**
 * The personal-files row says only what the scan checked: how many of the
 * items are the user's own, or that the list holds none, or that it could
 * not tell. Everything moved stays in the vault either way.
 */
export function personalFilesLine(items: ScanItem[], retentionDays: number): string {
  const own = items.filter(holdsOwnFiles).length;
  const kept = `in the Recovery Vault for ${retentionDays} days`;
  if (items.length === 1 && own === 1) return `This item holds your own files — it stays ${kept}`;
  if (own === 1) return `1 of these items holds your own files — it stays ${kept}`;
  if (own > 1) {
    return `${own === items.length ? `All ${own}` : `${own} of these`} items hold your own files — they stay ${kept}`;
  }
  if (items.every(verifiedRegenerating)) return 'No personal files will be touched';
  if (items.length === 1) return `This item was not checked for personal files — it stays ${kept}`;
  return `Not every item was checked for personal files — all stay ${kept}`;
}

interface DialogProps {
  countLine: string;
  bytes: number;
  personalLine: string;
  restoreLine: string;
  onCancel: () => void;
  onConfirm: () => void;
}

function BeforeYouCleanDialog({ countLine, bytes, personalLine, restoreLine, onCancel, onConfirm }: DialogProps) {
  const rows: [string, string][] = [
    ['📁', countLine],
    ['💾', `${formatBytes(bytes)} will be recoverable`],
    ['✅', 'No applications will stop working'],
    ['🔒', personalLine],
    ['↩️', restoreLine],
  ];
  return (
    <ConfirmDialog title="Before You Clean" className="before-you-clean" confirmText="Proceed" onCancel={onCancel} onConfirm={onConfirm}>
      <p className="byc-subtitle">Here's exactly what's about to happen:</p>
      <div className="byc-details">
        {rows.map(([icon, text]) => (
          <div className="byc-row" key={icon}>
            <span className="byc-icon">{icon}</span>
            <span>{text}</span>
          </div>
        ))}
      </div>
      <p className="byc-would-i">
        Would I do this on my own computer? <strong>Yes.</strong>
      </p>
    </ConfirmDialog>
  );
}

export function SingleMoveDialog(props: { item: ScanItem; retentionDays: number; onCancel: () => void; onConfirm: () => void }) {
  return (
    <BeforeYouCleanDialog
      countLine="1 item will be moved to Recovery Vault"
      bytes={props.item.size_bytes}
      personalLine={personalFilesLine([props.item], props.retentionDays)}
      restoreLine={`Restore anytime within ${props.retentionDays} days`}
      onCancel={props.onCancel}
      onConfirm={props.onConfirm}
    />
  );
}

export function BatchMoveDialog(props: { items: ScanItem[]; retentionDays: number; onCancel: () => void; onConfirm: () => void }) {
  return (
    <BeforeYouCleanDialog
      countLine={`${props.items.length} items will be moved to Recovery Vault`}
      bytes={props.items.reduce((s, i) => s + i.size_bytes, 0)}
      personalLine={personalFilesLine(props.items, props.retentionDays)}
      restoreLine={`Everything can be restored for ${props.retentionDays} days`}
      onCancel={props.onCancel}
      onConfirm={props.onConfirm}
    />
  );
}

export function CelebrationOverlay({ bytes }: { bytes: number }) {
  return (
    <div className="celebration-overlay" aria-hidden="true">
      <div className="celebration-content">
        <div className="celebration-emoji">🎉</div>
        <div className="celebration-amount">+{formatBytes(bytes)} freed</div>
        <div className="celebration-sub">Space reclaimed successfully</div>
      </div>
    </div>
  );
}
