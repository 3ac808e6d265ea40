// End-to-end: the one-click cleans never take the user's own files. A home
// with a tax return, a family video and a repository with uncommitted work
// in Downloads, and a thesis in Documents, beside a few regenerating caches;
// every batch the page offers is confirmed, and the user's files stay where
// they are while the caches go to the vault. Debian's Chromium, driven by
// playwright-core, against the test-only dev server, as run.mjs does.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { MiB, artefacts, assert, check, requireTools, runPage, serverEnv } from './harness.mjs';

const DAY_S = 86_400;

requireTools([['git', '/usr/bin/git']]);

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

// ---------- The run ----------

const env = serverEnv(home, bin);

await runPage(env, root, async ({ page, server, command, pageProblems }) => {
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
});
