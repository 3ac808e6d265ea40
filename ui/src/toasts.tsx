import { useEffect, useRef } from 'react';
import { CircleAlert, CircleCheckBig, Info, X } from './icons';

export type ToastType = 'success' | 'error' | 'info';

export interface Toast {
  id: string;
  type: ToastType;
  message: string;
}

export const TOAST_LIFETIME_MS = 5000;

/** Milliseconds since the epoch followed by base-36 digits of a random fraction. */
export function makeToastId(): string {
  return `${Date.now()}${Math.random().toString(36).slice(2)}`;
}

const toastIcons = { success: CircleCheckBig, error: CircleAlert, info: Info };

export function ToastItem({ toast, onDismiss }: { toast: Toast; onDismiss: (id: string) => void }) {
  // The timer belongs to the toast's first showing; later renders (with a new
  // onDismiss, say) must not restart it.
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;
  useEffect(() => {
    const timer = window.setTimeout(() => dismiss.current(toast.id), TOAST_LIFETIME_MS);
    return () => window.clearTimeout(timer);
  }, [toast.id]);
  const Icon = toastIcons[toast.type] ?? Info;
  return (
    <div className={`toast toast-${toast.type}`} role="status">
      <Icon size={16} />
      <span className="toast-message">{toast.message}</span>
      <button className="toast-close" aria-label="Close" onClick={() => onDismiss(toast.id)}>
        <X size={14} />
      </button>
    </div>
  );
}

export function ToastContainer({ toasts, onDismiss }: { toasts: Toast[]; onDismiss: (id: string) => void }) {
  if (toasts.length === 0) return null;
  return (
    <div className="toast-container">
      {toasts.map((t) => (
        <ToastItem key={t.id} toast={t} onDismiss={onDismiss} />
      ))}
    </div>
  );
}
