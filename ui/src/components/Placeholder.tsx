export function PlaceholderScreen({ title, text }: { title: string; text: string }) {
  return (
    <div className="placeholder-screen">
      <h2>{title}</h2>
      <p>{text}</p>
    </div>
  );
}
