// Beside a result: the places the answer behind it had to leave out, and
// why, so that a result without them never reads as a whole one.
import { useLeftOut } from '../leftOut';

export function LeftOutNote({ commands }: { commands: readonly string[] }) {
  const places = useLeftOut(commands);
  if (places.length === 0) return null;
  return (
    <div className="left-out-note" role="status">
      <span className="left-out-title">Left out of this result:</span>
      <ul>
        {places.map((p) => (
          <li key={p.place}>
            <span className="left-out-place">{p.place}</span> {p.reason}
          </li>
        ))}
      </ul>
    </div>
  );
}
