import type { ReactNode } from 'react';

interface ConfirmDialogProps {
  /** The heading, also the dialog's accessible name. */
  title: string;
  /** Classes added to the box after `modal`. */
  className?: string;
  confirmText: ReactNode;
  /** Classes added to the confirming button after `modal-confirm`. */
  confirmClass?: string;
  confirmDisabled?: boolean;
  onCancel: () => void;
  onConfirm: () => void;
  children: ReactNode;
}

/**
 * Every dialog of the page: a dimmed layer whose click beside the box
 * cancels, the box, and a button row with Cancel on the left and the
 * confirming button on the right. No keys of its own.
 */
export function ConfirmDialog({ title, className, confirmText, confirmClass, confirmDisabled, onCancel, onConfirm, children }: ConfirmDialogProps) {
  return (
    <div
      className="modal-overlay"
      onClick={(e) => {
        if (e.target === e.currentTarget) onCancel();
      }}
    >
      <div className={className ? `modal ${className}` : 'modal'} role="dialog" aria-label={title}>
        <h3>{title}</h3>
        {children}
        <div className="modal-actions">
          <button className="modal-cancel" onClick={onCancel}>
            Cancel
          </button>
          <button className={confirmClass ? `modal-confirm ${confirmClass}` : 'modal-confirm'} disabled={confirmDisabled} onClick={onConfirm}>
            {confirmText}
          </button>
        </div>
      </div>
    </div>
  );
}
