// End-to-end: the one-click cleans never take the user's own files. A home
// with a tax return, a family video and a repository with uncommitted work
// in Downloads, and a thesis in Documents, beside a few regenerating caches;
// every batch the page offers is confirmed, and the user's files stay where
// they are while the caches go to the vault. Debian's Chromium, driven by
// playwright-core, against the test-only dev server, as run.mjs does.
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const devserver = path.resolve(uiDir, process.env.QUORVANE_DEVSERVER ?? '../build/quorvane-devserver');
const chromiumPath = process.env.QUORVANE_CHROMIUM ?? '/usr/bin/chromium';
const artefacts = path.join(uiDir, 'test-results');
const MiB = 1024 * 1024;
const DAY_S = 86_400;

const results = [];
function report(name, ok, detail = '') {
  results.push({ name, ok });
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ` — ${detail}` : ''}`);
}
async function check(name, body, needs = true) {
  if (needs !== true) {
    report(name, false, `skipped: ${needs}`);
    return false;
  }
  try {
    await body();
    report(name, true);
    return true;
  } catch (err) {
    report(name, false, err instanceof Error ? err.message : String(err));
    return false;
  }
}
function assert(cond, message) {
  if (!cond) throw new Error(message);
}
function finish(note) {
  if (note) console.log(note);
  const passed = results.filter((r) => r.ok).length;
  console.log(`${passed} passed, ${results.length - passed} failed`);
  process.exit(results.length - passed > 0 ? 1 : 0);
}

if (!fs.existsSync(devserver)) {
  finish(`note: no dev server at ${devserver}; build it (or set QUORVANE_DEVSERVER) to run the end-to-end tests`);
}
for (const [what, file] of [['chromium', chromiumPath], ['git', '/usr/bin/git']]) {
  if (!fs.existsSync(file)) {
    console.log(`FAIL ${what} — ${file} is missing (apt-get install ${what})`);
    console.log('0 passed, 1 failed');
    process.exit(1);
  }
}

// ---------- The temporary home ----------

/** A sparse file of `bytes`: its listed size is what the scan measures. */
function writeFile(file, bytes, content = '') {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, content);
  fs.truncateSync(file, Math.max(bytes, Buffer.byteLength(content)));
}

/** Sets the times of everything below `root`, deepest first, then of `root`. */
function setTimes(root, atimeDays, mtimeDays = atimeDays) {
  const now = Date.now() / 1000;
  const stamp = (p) => fs.utimesSync(p, now - atimeDays * DAY_S, now - mtimeDays * DAY_S);
  if (fs.statSync(root).isDirectory()) {
    for (const name of fs.readdirSync(root)) setTimes(path.join(root, name), atimeDays, mtimeDays);
  }
  stamp(root);
}

function git(cwd, ...args) {
  const r = spawnSync('git', ['-c', 'user.name=Test', '-c', 'user.email=test@example.invalid', ...args], { cwd, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`git ${args.join(' ')}: ${r.stderr.trim()}`);
}

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvane-e2e-own-'));
const home = path.join(root, 'home');
const own = {
  taxReturn: path.join(home, 'Downloads/tax-return-2025.pdf'),
  video: path.join(home, 'Downloads/family-trip-2025-4K.mkv'),
  repo: path.join(home, 'Downloads/webapp'),
  thesis: path.join(home, 'Documents/thesis'),
};
// Regenerating caches the page may clean: package downloads, crate
// downloads and build-tool caches (each judged so by its own path rule).
const caches = [
  'AppData/Local/npm-cache/_cacache',
  '.cargo/registry/cache',
  '.cargo/registry/index',
  '.gradle/caches',
  '.gradle/wrapper',
].map((c) => path.join(home, c));

function makeCaches() {
  for (const c of caches) writeFile(path.join(c, 'blob'), 2 * MiB);
}

/** The user's files, larger than every cache and untouched for months. */
function ageOwnFiles() {
  setTimes(own.taxReturn, 120);
  setTimes(own.video, 200);
  setTimes(own.repo, 200);
  // Edited yesterday, not opened or listed for 400 days.
  setTimes(own.thesis, 400);
  fs.utimesSync(path.join(own.thesis, 'thesis.tex'), Date.now() / 1000 - 400 * DAY_S, Date.now() / 1000 - DAY_S);
}

writeFile(own.taxReturn, 8 * MiB, '%PDF-1.7 tax return');
writeFile(own.video, 12 * MiB);
fs.mkdirSync(own.repo, { recursive: true });
git(own.repo, 'init', '-q');
writeFile(path.join(own.repo, 'assets/logo.bin'), 6 * MiB);
writeFile(path.join(own.repo, 'src/app.js'), 0, 'console.log("hello");\n');
git(own.repo, 'add', '-A');
git(own.repo, 'commit', '-q', '-m', 'first');
fs.appendFileSync(path.join(own.repo, 'src/app.js'), 'console.log("work not yet committed");\n');
writeFile(path.join(own.thesis, 'thesis.tex'), 3 * MiB, '\\documentclass{book}');
makeCaches();
ageOwnFiles();
for (const dir of ['.local/share', '.cache', '.config']) fs.mkdirSync(path.join(home, dir), { recursive: true });

// The drive query answers for a 500 GiB drive with 100 GiB free.
const bin = path.join(root, 'bin');
fs.mkdirSync(bin, { recursive: true });
fs.writeFileSync(path.join(bin, 'wmic'), '#!/bin/sh\nprintf "Node,FreeSpace,Size\\r\\r\\nPC1,107374182400,536870912000\\r\\r\\n"\n', { mode: 0o755 });

function ownFilesInPlace() {
  const gone = Object.values(own).filter((p) => !fs.existsSync(p));
  assert(gone.length === 0, `moved away: ${gone.join(', ')}`);
  const status = spawnSync('git', ['status', '--porcelain'], { cwd: own.repo, encoding: 'utf8' }).stdout.trim();
  assert(status === 'M src/app.js', `the repository now reads: ${JSON.stringify(status)}`);
}

// ---------- The dev server ----------

async function startServer(env) {
  const child = spawn(devserver, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  const lines = createInterface({ input: child.stdout });
  const first = once(lines, 'line');
  const exited = once(child, 'exit').then(([code]) => {
    throw new Error(`dev server exited with ${code}: ${stderr.trim()}`);
  });
  const timeout = new Promise((_, reject) => setTimeout(() => reject(new Error('dev server printed no address in 20 s')), 20_000));
  const [url] = await Promise.race([first, exited, timeout]);
  exited.catch(() => undefined);
  return { child, url: url.trim() };
}

function stopServer(server) {
  if (!server || server.child.exitCode !== null) return;
  server.child.stdin.end();
  const t = setTimeout(() => server.child.kill('SIGTERM'), 2000);
  server.child.once('exit', () => clearTimeout(t));
}

// ---------- The run ----------

const env = {
  PATH: `${bin}:${process.env.PATH ?? '/usr/bin:/bin'}`,
  HOME: home,
  XDG_DATA_HOME: path.join(home, '.local/share'),
  XDG_CACHE_HOME: path.join(home, '.cache'),
  XDG_CONFIG_HOME: path.join(home, '.config'),
  LANG: 'C.UTF-8',
};
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvane-chromium-'));
fs.mkdirSync(artefacts, { recursive: true });

let server;
let context;
const pageProblems = [];
try {
  server = await startServer(env);
  context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width: 1200, height: 900 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  page.on('pageerror', (err) => pageProblems.push(`page error: ${err.message}`));
  page.on('console', (msg) => {
    if (msg.type() === 'error') pageProblems.push(`console: ${msg.text()}`);
  });
  const command = (cmd, args = {}) =>
    page.evaluate(
      async ([cmd, args]) => {
        const key = sessionStorage.getItem('quorvane-bridge-key') ?? '';
        const r = await fetch('/__quorvane/invoke', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Quorvane-Key': key },
          body: JSON.stringify({ cmd, args }),
        });
        return r.json();
      },
      [cmd, args],
    );
  const dialog = page.locator('.before-you-clean');
  const clearOverlays = async () => {
    await page.locator('.celebration-overlay').waitFor({ state: 'detached', timeout: 10_000 });
    for (const close of await page.locator('.toast-close').all()) await close.click({ timeout: 1000 }).catch(() => undefined);
  };
  /** Confirms the open batch dialog and waits for its one success toast. */
  const proceedBatch = async (count) => {
    await page.getByText('Proceed').click();
    await page.getByText(new RegExp(`^Cleaned ${count} items → .+ moved to Recovery Vault$`)).waitFor({ timeout: 30_000 });
    await clearOverlays();
  };
  /** Everything in the vault is one of the caches. */
  const vaultHoldsOnlyCaches = async (expected) => {
    const listed = await command('vault_list');
    assert(listed.ok, JSON.stringify(listed));
    const originals = listed.value.map((v) => v.original_path);
    const strangers = originals.filter((p) => !caches.includes(p));
    assert(strangers.length === 0, `the vault took: ${strangers.join(', ')}`);
    assert(originals.length === expected, `the vault holds ${originals.length} items: ${originals.join(', ')}`);
  };
  // The caches come back and the page scans again; its new result shows once
  // the button that offers them is there.
  const rescan = async () => {
    makeCaches();
    ageOwnFiles();
    await page.locator('.rescan-btn').click();
  };

  const scanned = await check('the first scan shows the dashboard', async () => {
    await page.goto(server.url);
    await page.getByText("Scan My Mac — Let's Go").click();
    await page.locator('.greeting-text').waitFor({ timeout: 60_000 });
  });

  const repaired = await check('"✨ Repair My Computer" takes the caches only and leaves the user\'s files', async () => {
    const summary = await page.locator('.greeting-summary').innerText();
    assert(summary.endsWith('No risky cleanups detected.'), summary);
    await page.getByText('✨ Repair My Computer').click();
    const text = await dialog.innerText();
    assert(text.includes(`${caches.length} items will be moved to Recovery Vault`), text);
    assert(text.includes('No personal files will be touched'), text);
    await page.screenshot({ path: path.join(artefacts, 'own-files-repair-dialog-1200x900.png') });
    await proceedBatch(caches.length);
    ownFilesInPlace();
    assert(caches.every((c) => !fs.existsSync(c)), 'a cache is still in place');
    await vaultHoldsOnlyCaches(caches.length);
  }, scanned || 'no scan');

  await check('"Repair {n} Items" after a rescan takes caches only', async () => {
    await rescan();
    const button = page.locator('.fix-all-btn');
    await button.waitFor({ timeout: 60_000 });
    const label = await button.innerText();
    assert(/^Repair 3 Items → /.test(label), label);
    await button.click();
    assert((await dialog.innerText()).includes('No personal files will be touched'), await dialog.innerText());
    await proceedBatch(3);
    ownFilesInPlace();
    await vaultHoldsOnlyCaches(caches.length + 3);
  }, repaired || 'the first repair failed');

  await check('"Clean All Safe Items" in the explorer takes the caches left and no download', async () => {
    await page.keyboard.press('Control+2');
    const button = page.locator('.batch-clean-btn');
    await button.waitFor({ timeout: 10_000 });
    await button.click();
    const text = await dialog.innerText();
    assert(text.includes('2 items will be moved to Recovery Vault'), text);
    await proceedBatch(2);
    ownFilesInPlace();
    await vaultHoldsOnlyCaches(caches.length + 5);
  }, repaired || 'the first repair failed');

  await check('the tax return\'s own "Move to Vault" says it holds the user\'s files', async () => {
    const row = page.locator('.explorer-item', { has: page.locator('.item-name', { hasText: /^tax-return-2025\.pdf$/ }) });
    await row.getByText('Move to Vault').click();
    const text = await dialog.innerText();
    assert(!text.includes('No personal files will be touched'), text);
    assert(text.includes('This item holds your own files — it stays in the Recovery Vault for 14 days'), text);
    assert(text.includes('1 item will be moved to Recovery Vault'), text);
    await page.screenshot({ path: path.join(artefacts, 'own-files-single-dialog-1200x900.png') });
    await dialog.getByText('Cancel').click();
    await dialog.waitFor({ state: 'detached' });
    ownFilesInPlace();
  }, scanned || 'no scan');

  await check('no script errors', async () => {
    assert(pageProblems.length === 0, pageProblems.join('; '));
  });
} catch (err) {
  report('run', false, err instanceof Error ? err.message : String(err));
} finally {
  await context?.close().catch(() => undefined);
  stopServer(server);
  fs.rmSync(profile, { recursive: true, force: true });
  fs.rmSync(root, { recursive: true, force: true });
}
finish();
