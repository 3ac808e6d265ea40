import { useEffect, useRef, type ReactNode } from 'react';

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

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * Keeps Tab and Shift+Tab inside the box while it is open: the page behind
 * it is dimmed and blurred, and a focus that wandered there would act unseen.
 * Focus goes back to where it was when the box closes.
 */
function useFocusInside(box: React.RefObject<HTMLDivElement | null>) {
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const onKey = (e: KeyboardEvent) => {
      const el = box.current;
      if (e.key !== 'Tab' || !el) return;
      const inside = Array.from(el.querySelectorAll<HTMLElement>(FOCUSABLE));
      if (inside.length === 0) {
        e.preventDefault();
        el.focus();
        return;
      }
      const first = inside[0];
      const last = inside[inside.length - 1];
      const at = document.activeElement;
      const within = at instanceof Node && el.contains(at);
      if (e.shiftKey && (!within || at === first || at === el)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (!within || at === last)) {
        e.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      if (before && before.isConnected) before.focus({ preventScroll: true });
    };
  }, [box]);
}

/**
 * Every dialog of the page: a dimmed layer whose click beside the box
 * cancels, the box, and a button row with Cancel on the left and the
 * confirming button on the right. No keys of its own besides keeping Tab
 * inside.
 */
export function ConfirmDialog({ title, className, confirmText, confirmClass, confirmDisabled, onCancel, onConfirm, children }: ConfirmDialogProps) {
  const box = useRef<HTMLDivElement>(null);
  useFocusInside(box);
  return (
    <div
      className="modal-overlay"
      onClick={(e) => {
        if (e.target === e.currentTarget) onCancel();
      }}
    >
      <div ref={box} className={className ? `modal ${className}` : 'modal'} role="dialog" aria-modal="true" aria-label={title} tabIndex={-1}>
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
