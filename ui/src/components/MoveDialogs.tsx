import { countOf, formatBytes } from '../format';
import { ConfirmDialog } from './ConfirmDialog';

interface DialogProps {
  countLine: string;
  bytes: number;
  restoreLine: string;
  onCancel: () => void;
  onConfirm: () => void;
}

function BeforeYouCleanDialog({ countLine, bytes, restoreLine, onCancel, onConfirm }: DialogProps) {
  const rows: [string, string][] = [
    ['📁', countLine],
    ['💾', `${formatBytes(bytes)} will be recoverable`],
    ['✅', 'No applications will stop working'],
    ['🔒', 'No personal files will be touched'],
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

export function SingleMoveDialog(props: { bytes: number; retentionDays: number; onCancel: () => void; onConfirm: () => void }) {
  return (
    <BeforeYouCleanDialog
      countLine="1 item will be moved to Recovery Vault"
      bytes={props.bytes}
      restoreLine={`Restore anytime within ${props.retentionDays} days`}
      onCancel={props.onCancel}
      onConfirm={props.onConfirm}
    />
  );
}

export function BatchMoveDialog(props: { count: number; bytes: number; retentionDays: number; onCancel: () => void; onConfirm: () => void }) {
  return (
    <BeforeYouCleanDialog
      countLine={`${countOf(props.count, 'item')} will be moved to Recovery Vault`}
      bytes={props.bytes}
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
        {/* The vault lies on the same disk: the space comes free when the vault lets the items go. */}
        <div className="celebration-amount">{formatBytes(bytes)} moved to the vault</div>
        <div className="celebration-sub">Restore it anytime; emptying the vault frees the space</div>
      </div>
    </div>
  );
}
