// The page ships inside the program: its build must stay five files and its
// one script within the size it is allowed.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

// The limit began as the size of the script this page replaces, and grew by
// what keeping a big result through a crash and moving long lists by the
// keyboard cost, and then by the move dialog's true line for applications
// and the answers for a home with nothing safe left to clean, and then by
// following what happened: a moved child's folders, a failed tool call, the
// moves a reload cut off and a move under way on its row, and a celebration
// whose timer goes with the page, and then by one safe figure behind every
// badge, greeting and plan step, and nothing offered twice (a batch's items
// and a move a reload cut off shown on their way, the vault and an emptied
// folder saying what is so), Live Pulse drawn once, its chart in place, and
// the note of the places an answer left out.
const MAX_SCRIPT = 297_300;
const MAX_SCRIPT_BROTLI = 80_645;
const dist = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', 'dist');

const files = [];
(function walk(dir) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) walk(p);
    else files.push(path.relative(dist, p));
  }
})(dist);

const problems = [];
const scripts = files.filter((f) => f.endsWith('.js'));
const sheets = files.filter((f) => f.endsWith('.css'));
const icons = files.filter((f) => f.endsWith('.svg'));
if (files.length !== 5 || scripts.length !== 1 || sheets.length !== 1 || icons.length !== 2 || !files.includes('index.html')) {
  problems.push(`expected index.html, one script, one style sheet and two icons, got: ${files.join(', ')}`);
}
for (const s of scripts) {
  const bytes = fs.readFileSync(path.join(dist, s));
  const packed = zlib.brotliCompressSync(bytes, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  console.log(`${s}: ${bytes.length} bytes, ${packed} compressed (limits ${MAX_SCRIPT} and ${MAX_SCRIPT_BROTLI})`);
  if (bytes.length > MAX_SCRIPT) problems.push(`${s} is ${bytes.length} bytes, more than ${MAX_SCRIPT}`);
  if (packed > MAX_SCRIPT_BROTLI) problems.push(`${s} compresses to ${packed} bytes, more than ${MAX_SCRIPT_BROTLI}`);
}
if (problems.length) {
  for (const p of problems) console.error(p);
  process.exit(1);
}
