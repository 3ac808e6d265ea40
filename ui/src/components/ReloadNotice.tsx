import { Info } from '../icons';

// Says why the page started afresh: never a silent reset.
export function ReloadNotice({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  return (
    <div className="reload-notice" role="status">
      <Info size={16} />
      <span>{text}</span>
      <button onClick={onDismiss}>Dismiss</button>
    </div>
  );
}
