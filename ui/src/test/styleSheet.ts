// The page's own style sheet in the test document, so that computed styles
// answer as they would on the page (jsdom does the cascade, not the layout).
import { readFileSync } from 'node:fs';
import path from 'node:path';

const sheet = readFileSync(path.resolve(__dirname, '..', 'styles.css'), 'utf8');

export function withPageStyles(): () => void {
  const style = document.createElement('style');
  style.textContent = sheet;
  document.head.appendChild(style);
  return () => style.remove();
}
