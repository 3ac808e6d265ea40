import { lossFree } from '../explorer';
import { countOf, formatBytes } from '../format';
import { belongsToInstalledApp, engineInUse, holdsOwnFiles, verifiedRegenerating } from '../items';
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

/**
 * The applications row: that no application stops working only when no item
 * is an installed application or lies inside one; otherwise how many are,
 * with a warning sign.
 */
export function applicationsLine(items: ScanItem[]): [string, string] {
  const apps = items.filter(belongsToInstalledApp).length;
  const one = "it won't run until you restore it";
  const many = "they won't run until you restore them";
  const engine = items.filter((i) => !belongsToInstalledApp(i) && engineInUse(i)).length;
  if (apps === 0 && engine === 0) return ['✅', 'No applications will stop working'];
  if (apps === 0) {
    const what = "Docker's containers won't run until you restore it";
    if (items.length === 1) return ['⚠️', `This is Docker's own data — ${what}`];
    return ['⚠️', `${engine === 1 ? '1 of these items is' : `${engine} of these items are`} Docker's own data — ${what}`];
  }
  if (items.length === 1) return ['⚠️', `This is an installed application — ${one}`];
  if (apps === 1) return ['⚠️', `1 of these items is an installed application — ${one}`];
  return ['⚠️', `${apps === items.length ? `All ${apps} items are` : `${apps} of these items are`} installed applications — ${many}`];
}

interface DialogProps {
  countLine: string;
  bytes: number;
  personalLine: string;
  appsLine: [string, string];
  restoreLine: string;
  /** Only where every item is verified loss-free. */
  wouldI: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

function BeforeYouCleanDialog({ countLine, bytes, personalLine, appsLine, restoreLine, wouldI, onCancel, onConfirm }: DialogProps) {
  const rows: [string, string][] = [
    ['📁', countLine],
    ['💾', `${formatBytes(bytes)} will be recoverable`],
    appsLine,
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
      {wouldI && (
        <p className="byc-would-i">
          Would I do this on my own computer? <strong>Yes.</strong>
        </p>
      )}
    </ConfirmDialog>
  );
}

export function SingleMoveDialog(props: { item: ScanItem; retentionDays: number; onCancel: () => void; onConfirm: () => void }) {
  return (
    <BeforeYouCleanDialog
      countLine="1 item will be moved to Recovery Vault"
      bytes={props.item.size_bytes}
      personalLine={personalFilesLine([props.item], props.retentionDays)}
      appsLine={applicationsLine([props.item])}
      restoreLine={`Restore anytime within ${props.retentionDays} days`}
      wouldI={lossFree(props.item)}
      onCancel={props.onCancel}
      onConfirm={props.onConfirm}
    />
  );
}

export function BatchMoveDialog(props: { items: ScanItem[]; retentionDays: number; onCancel: () => void; onConfirm: () => void }) {
  return (
    <BeforeYouCleanDialog
      countLine={`${countOf(props.items.length, 'item')} will be moved to Recovery Vault`}
      bytes={props.items.reduce((s, i) => s + i.size_bytes, 0)}
      personalLine={personalFilesLine(props.items, props.retentionDays)}
      appsLine={applicationsLine(props.items)}
      restoreLine={`Everything can be restored for ${props.retentionDays} days`}
      wouldI={props.items.every(lossFree)}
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
        {/* The vault lies on the same disk: the space comes free when the vault lets the items go. */}
        <div className="celebration-amount">{formatBytes(bytes)} moved to the vault</div>
        <div className="celebration-sub">Restore it anytime; emptying the vault frees the space</div>
      </div>
    </div>
  );
}
