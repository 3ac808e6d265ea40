// End-to-end run of the real page against the real commands: the test-only
// dev server serves the embedded page and runs each call with the temporary
// home given here; Debian's Chromium, driven by playwright-core, is the user.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { MiB, artefacts, assert, check, requireTools, runPage, serverEnv } from './harness.mjs';

const DAY_MS = 86_400_000;

requireTools([]);

// ---------- The temporary home ----------

function writeFile(file, bytes) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const block = Buffer.alloc(Math.min(bytes, MiB), 0x61);
  const fd = fs.openSync(file, 'w');
  for (let left = bytes; left > 0; left -= block.length) fs.writeSync(fd, block, 0, Math.min(left, block.length));
  fs.closeSync(fd);
}

function makeHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvane-e2e-'));
  const home = path.join(root, 'home');
  // A package-manager cache (safe, rebuilt on demand) and a few of the
  // user's own files.
  writeFile(path.join(home, 'AppData/Local/npm-cache/_cacache/content-v2/sha512/blob-1'), 2 * MiB);
  writeFile(path.join(home, 'AppData/Local/npm-cache/_cacache/index-v5/entry'), 64 * 1024);
  writeFile(path.join(home, 'Documents/report.pdf'), 1.5 * MiB);
  for (let i = 0; i < 3; i++) writeFile(path.join(home, `Downloads/photo-${i}.png`), 200 * 1024);
  writeFile(path.join(home, 'Downloads/installer.zip'), 3 * MiB);
  // A folder to drill into and move one child out of.
  writeFile(path.join(home, 'Downloads/old-project/recording.mov'), 2 * MiB);
  writeFile(path.join(home, 'Downloads/old-project/notes.txt'), 1.5 * MiB);
  // A long name, to see the explorer cut it rather than squeeze it away.
  writeFile(path.join(home, 'Downloads/quarterly-planning-workshop-recording-full-length-final.mp4'), 4 * MiB);

  // Windows tools the scan asks about: the drive query answers for a
  // 500 GiB drive with 100 GiB free; the others are absent here.
  const bin = path.join(root, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  const wmic = path.join(bin, 'wmic');
  fs.writeFileSync(wmic, '#!/bin/sh\nprintf "Node,FreeSpace,Size\\r\\r\\nPC1,107374182400,536870912000\\r\\r\\n"\n');
  fs.chmodSync(wmic, 0o755);
  for (const dir of ['.local/share', '.cache', '.config']) fs.mkdirSync(path.join(home, dir), { recursive: true });
  return { root, home, bin };
}

function sqlite(db, sql) {
  const r = spawnSync('python3', ['-c', 'import sqlite3,sys,json;c=sqlite3.connect(sys.argv[1]);print(json.dumps(c.execute(sys.argv[2]).fetchall()))', db, sql], {
    encoding: 'utf8',
  });
  if (r.status !== 0) throw new Error(`cannot read ${path.basename(db)}: ${r.stderr.trim()}`);
  return JSON.parse(r.stdout);
}

async function waitFor(what, probe, timeoutMs = 10_000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const v = await probe();
      if (v) return v;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message ?? last}` : ''}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// ---------- The run ----------

const fixture = makeHome();
const { home } = fixture;
const env = serverEnv(home, fixture.bin);

await runPage(env, fixture.root, async ({ page, server, command, pageProblems }) => {
  await check('page loads with the welcome and drops the key from the address', async () => {
    await page.goto(server.url);
    await page.getByText("Scan My Mac — Let's Go").waitFor({ timeout: 10_000 });
    assert(!page.url().includes('key='), `address still carries the key: ${page.url()}`);
    await page.screenshot({ path: path.join(artefacts, 'welcome-1200x900.png') });
  });

  const scanned = await check('first run: the welcome stores its flag and starts the scan', async () => {
    await page.getByText("Scan My Mac — Let's Go").click();
    const flag = await page.evaluate(() => localStorage.getItem('quorvane-onboarded'));
    assert(flag === 'true', `quorvane-onboarded is ${JSON.stringify(flag)}`);
    await page.locator('.hero-card, .error-banner').first().waitFor({ timeout: 60_000 });
    const banner = page.locator('.error-banner span');
    if (await banner.count()) throw new Error(await banner.innerText());
  });
  const afterScan = scanned || 'the scan gave no result';

  const historyDb = path.join(home, '.quorvane', 'history.db');
  await check('dashboard: opening it records one storage snapshot', async () => {
    await page.locator('.greeting-text').waitFor();
    const rows = await waitFor('a row in history.db', () => {
      if (!fs.existsSync(historyDb)) return null;
      const r = sqlite(historyDb, 'SELECT COUNT(*) FROM storage_history')[0][0];
      return r >= 1 ? r : null;
    });
    assert(rows === 1, `history.db holds ${rows} rows`);
    const labels = await page.locator('.storage-labels').innerText();
    assert(labels.includes('Total: 500 GB'), `drive totals shown as: ${labels}`);
    await page.screenshot({ path: path.join(artefacts, 'dashboard-1200x900.png'), fullPage: true });
    await page.setViewportSize({ width: 800, height: 600 });
    await page.screenshot({ path: path.join(artefacts, 'dashboard-800x600.png') });
    await page.setViewportSize({ width: 1200, height: 900 });
  }, afterScan);

  await check('Ask panel answers from the scan', async () => {
    await page.getByText('Why is my computer full?').click();
    const text = await page.locator('.ask-answer').innerText();
    assert(text.startsWith('I analyzed your computer. The largest contributors are:'), text);
  }, afterScan);

  const cache = path.join(home, 'AppData/Local/npm-cache/_cacache');
  const moved = await check('move one item: confirmed, in the vault, expiring 14 days later', async () => {
    const row = page.locator('.opportunity-row', { hasText: '_cacache' }).first();
    await row.getByText('Apply').click();
    const dialog = page.locator('.before-you-clean');
    await dialog.waitFor();
    const text = await dialog.innerText();
    assert(text.includes('Restore anytime within 14 days'), text);
    await page.screenshot({ path: path.join(artefacts, 'move-dialog-1200x900.png') });
    await page.getByText('Proceed').click();
    await page.getByText(/^Moved "_cacache" to vault \(.+ recoverable for 14 days\)$/).waitFor({ timeout: 20_000 });
    assert(!fs.existsSync(cache), 'the cache is still in place');
    const listed = await command('vault_list');
    assert(listed.ok && listed.value.length === 1, `vault_list: ${JSON.stringify(listed)}`);
    const item = listed.value[0];
    assert(item.original_path === cache, `original path ${item.original_path}`);
    assert(fs.existsSync(path.join(item.vault_path, 'content-v2/sha512/blob-1')), `nothing at ${item.vault_path}`);
    const days = (Date.parse(item.expires_at) - Date.parse(item.moved_at)) / DAY_MS;
    assert(days === 14, `expires ${days} days after the move`);
    assert((await page.locator('.opportunity-row', { hasText: '_cacache' }).count()) === 0, 'the item is still offered');
  }, afterScan);

  await check('the vault screen lists the moved item', async () => {
    await page.getByText('Recovery Vault', { exact: true }).first().click();
    const row = page.locator('.vault-item', { hasText: '_cacache' });
    await row.waitFor({ timeout: 10_000 });
    const meta = await row.locator('.vault-item-meta').innerText();
    assert(/^14 days until auto-deletion · Developer$/.test(meta.trim()), meta);
    await page.screenshot({ path: path.join(artefacts, 'vault-1200x900.png') });
  }, moved || 'nothing was moved');

  // Names beside the open advisor: cut with an ellipsis, yet wide enough to read.
  const nameBesidePanel = async () => {
    const [name, list, panel] = await Promise.all(
      ['.explorer-item .item-name', '.explorer-list-container', '.detail-panel'].map((s) => page.locator(s).first().boundingBox()),
    );
    assert(name && list && panel, 'the list or the advisor is missing');
    assert(name.width >= 100, `the first name is ${Math.round(name.width)} px wide`);
    assert(panel.x >= list.x + list.width, 'the advisor is not beside the list');
  };
  await check('explorer with its advisor, and the treemap', async () => {
    await page.keyboard.press('Control+2');
    await page.locator('.explorer-item').first().waitFor();
    await page.locator('.explorer-item').first().click();
    await page.locator('.detail-panel').waitFor();
    // The move's celebration and toast would hide the list in the pictures.
    await page.locator('.celebration-overlay').waitFor({ state: 'detached', timeout: 10_000 });
    for (const close of await page.locator('.toast-close').all()) await close.click({ timeout: 1000 }).catch(() => undefined);
    await nameBesidePanel();
    const panelWidth = (await page.locator('.detail-panel').boundingBox())?.width;
    assert(panelWidth === 360, `the advisor is ${panelWidth} px wide at 1200 px`);
    await page.screenshot({ path: path.join(artefacts, 'explorer-1200x900.png') });
    await page.setViewportSize({ width: 800, height: 600 });
    await nameBesidePanel();
    await page.screenshot({ path: path.join(artefacts, 'explorer-800x600.png') });
    await page.setViewportSize({ width: 1200, height: 900 });
    await page.getByText('Treemap View').click();
    await page.locator('.treemap-svg').waitFor();
    await page.screenshot({ path: path.join(artefacts, 'treemap-1200x900.png') });
  }, afterScan);

  // Toasts and the celebration would cover what the pictures are for.
  const clearOverlays = async () => {
    await page.locator('.celebration-overlay').waitFor({ state: 'detached', timeout: 10_000 });
    for (const close of await page.locator('.toast-close').all()) await close.click({ timeout: 1000 }).catch(() => undefined);
  };
  const project = path.join(home, 'Downloads/old-project');
  const childRow = (name) => page.locator('.explorer-item', { has: page.locator('.item-name', { hasText: new RegExp(`^${name.replace('.', '\\.')}$`) }) });
  const drilledMove = await check('explorer: a child moved from a drilled folder leaves the list', async () => {
    await page.getByText('List View').click();
    await childRow('old-project').locator('.drill-btn').click();
    await childRow('recording.mov').waitFor({ timeout: 10_000 });
    const crumb = await page.locator('.breadcrumb-path').innerText();
    assert(crumb === project, `breadcrumb shows ${crumb}`);
    await childRow('recording.mov').getByText('Move to Vault').click();
    await page.locator('.before-you-clean').waitFor();
    await page.getByText('Proceed').click();
    await page.getByText('Moved "recording.mov" to vault (2.0 MB recoverable for 14 days)').waitFor({ timeout: 20_000 });
    await childRow('recording.mov').waitFor({ state: 'detached', timeout: 5000 });
    const left = await page.locator('.explorer-item .item-name').allInnerTexts();
    assert(left.length === 1 && left[0] === 'notes.txt', `the drilled list now holds: ${left.join(', ')}`);
    assert(!fs.existsSync(path.join(project, 'recording.mov')), 'the file is still in the folder');
    const listed = await command('vault_list');
    const entry = listed.ok && listed.value.find((v) => v.name === 'recording.mov');
    // The child's entry carries the category of the folder it was drilled from.
    assert(entry && entry.category === 'Downloads', `vault_list: ${JSON.stringify(listed)}`);
    assert(fs.existsSync(entry.vault_path), `nothing at ${entry.vault_path}`);
    await clearOverlays();
    await page.screenshot({ path: path.join(artefacts, 'explorer-drilled-after-move-1200x900.png') });
  }, afterScan);

  await check('vault: Delete Now asks first; Cancel keeps the entry, confirming deletes it', async () => {
    await page.getByText('Recovery Vault', { exact: true }).first().click();
    const row = page.locator('.vault-item', { hasText: 'recording.mov' });
    await row.waitFor({ timeout: 10_000 });
    const before = await command('vault_list');
    const entry = before.value.find((v) => v.name === 'recording.mov');
    const dialog = page.getByRole('dialog', { name: 'Delete for Good?' });

    await row.getByText('Delete Now').click();
    await dialog.waitFor();
    const text = await dialog.innerText();
    assert(text.includes('recording.mov (2.0 MB) will be deleted for good.'), text);
    await page.screenshot({ path: path.join(artefacts, 'vault-confirm-delete-1200x900.png') });
    await dialog.getByText('Cancel').click();
    await dialog.waitFor({ state: 'detached' });
    // A click on the dimmed layer beside the box cancels too.
    await row.getByText('Delete Now').click();
    await page.locator('.modal-overlay').click({ position: { x: 10, y: 10 } });
    await dialog.waitFor({ state: 'detached' });
    const kept = await command('vault_list');
    assert(kept.value.some((v) => v.id === entry.id), 'the entry went without a confirmation');
    assert(fs.existsSync(entry.vault_path), 'the vault copy went without a confirmation');
    assert((await row.count()) === 1, 'the row left the list');

    await row.getByText('Delete Now').click();
    await dialog.getByText('Delete Permanently').click();
    await page.getByText('Permanently deleted — 2.0 MB freed').waitFor({ timeout: 10_000 });
    await row.waitFor({ state: 'detached', timeout: 10_000 });
    const after = await command('vault_list');
    assert(!after.value.some((v) => v.id === entry.id), `still listed: ${JSON.stringify(after.value)}`);
    assert(!fs.existsSync(entry.vault_path), `still on disk: ${entry.vault_path}`);
    assert(after.value.length === before.value.length - 1, 'another entry went with it');
  }, drilledMove || 'nothing was moved from a drilled folder');

  await check('vault: Empty Vault asks first with the count and total', async () => {
    const listed = await command('vault_list');
    assert(listed.ok && listed.value.length >= 1, `vault_list: ${JSON.stringify(listed)}`);
    const dialog = page.getByRole('dialog', { name: 'Empty the Vault?' });
    await page.locator('.purge-all-btn').click();
    const text = await dialog.innerText();
    const n = listed.value.length;
    assert(text.includes(`All ${n === 1 ? '1 item' : `${n} items`} in the vault,`), text);
    await clearOverlays();
    await page.screenshot({ path: path.join(artefacts, 'vault-confirm-empty-1200x900.png') });
    await dialog.getByText('Cancel').click();
    assert((await command('vault_list')).value.length === n, 'Cancel emptied the vault');
    await page.locator('.purge-all-btn').click();
    await dialog.getByText('Empty Vault', { exact: true }).click();
    await page.getByText(/^Vault emptied — .+ permanently freed$/).waitFor({ timeout: 10_000 });
    await page.getByText('Your vault is empty. All space has been reclaimed.').waitFor({ timeout: 10_000 });
    assert((await command('vault_list')).value.length === 0, 'the vault still lists entries');
  }, drilledMove || 'nothing was moved from a drilled folder');

  await check('the archive, duplicates, browsers, health and pulse screens open', async () => {
    await page.getByText('Smart Archive', { exact: true }).first().click();
    await page.getByRole('button', { name: 'Scan for Projects' }).click();
    await page.getByText('Duplicates', { exact: true }).first().click();
    await page.getByText('Find Duplicates').click();
    await page.getByText('Browsers', { exact: true }).first().click();
    await page.getByText('Detect Caches').click();
    await page.getByText('Mac Health', { exact: true }).first().click();
    await page.locator('.health-tabs').waitFor();
    await page.getByText('Analyzing system health...').waitFor({ state: 'detached', timeout: 30_000 });
    await page.screenshot({ path: path.join(artefacts, 'health-1200x900.png') });
    await page.getByText('Live Pulse', { exact: true }).first().click();
    await page.locator('.live-pulse, .pulse-error').first().waitFor({ timeout: 30_000 });
    await page.screenshot({ path: path.join(artefacts, 'pulse-1200x900.png') });
  }, afterScan);

  await check('Live Pulse: no button moves once the screen is drawn, the chart\'s third sample included', async () => {
    await page.getByText('Dashboard', { exact: true }).first().click();
    await page.getByText('Live Pulse', { exact: true }).first().click();
    await page.locator('.live-pulse').waitFor({ timeout: 30_000 });
    const places = () => page.evaluate(() => [...document.querySelectorAll('.live-pulse button')].map((b) => `${b.textContent}@${Math.round(b.getBoundingClientRect().y)}`));
    const drawn = await places();
    await page.waitForFunction(() => document.querySelectorAll('.spark-bar-group').length >= 3, null, { timeout: 40_000 });
    const later = await places();
    assert(JSON.stringify(drawn) === JSON.stringify(later), `buttons moved: ${drawn.join(', ')} → ${later.join(', ')}`);
  }, afterScan);

  await check('browsers: the clean command is shown whole; health: network addresses line up', async () => {
    // A browser cache folder, and a netstat whose states differ in length.
    writeFile(path.join(home, 'Library/Application Support/Google/Chrome/Default/Cache/data_1'), 256 * 1024);
    const netstat = path.join(fixture.bin, 'netstat');
    fs.writeFileSync(
      netstat,
      '#!/bin/sh\nprintf "  Proto  Local Address  Foreign Address  State\\r\\n' +
        '  TCP    0.0.0.0:135    0.0.0.0:0  LISTENING\\r\\n [svchost.exe]\\r\\n' +
        '  TCP    192.168.1.20:50123    142.250.74.46:443  ESTABLISHED\\r\\n [chrome.exe]\\r\\n' +
        '  TCP    192.168.1.20:50200    20.42.65.92:443  ESTABLISHED\\r\\n [msedge.exe]\\r\\n' +
        '  TCP    127.0.0.1:5432    0.0.0.0:0  LISTENING\\r\\n [postgres.exe]\\r\\n"\n',
    );
    fs.chmodSync(netstat, 0o755);

    const command = 'rm -rf ~/Library/Application\\ Support/Google/Chrome/Default/Cache';
    await page.getByText('Browsers', { exact: true }).first().click();
    await page.getByText('Detect Caches').click();
    const code = page.locator('.browser-command', { hasText: 'Chrome/Default/Cache' });
    await code.waitFor({ timeout: 10_000 });
    for (const width of [1200, 800]) {
      await page.setViewportSize({ width, height: 900 });
      const shown = await code.evaluate((el) => {
        const box = el.getBoundingClientRect();
        const row = el.closest('.browser-item').getBoundingClientRect();
        return {
          text: el.textContent,
          cut: el.scrollWidth > el.clientWidth + 1 || getComputedStyle(el).textOverflow === 'ellipsis',
          inside: box.left >= row.left && box.right <= row.right,
        };
      });
      assert(shown.text === command, `the command reads ${JSON.stringify(shown.text)}`);
      assert(!shown.cut, `the command is cut off at ${width} px`);
      assert(shown.inside, `the command leaves its row at ${width} px`);
    }
    await page.setViewportSize({ width: 1200, height: 900 });

    await page.getByText('Mac Health', { exact: true }).first().click();
    await page.getByText('Analyzing system health...').waitFor({ state: 'detached', timeout: 30_000 });
    await page.locator('.health-tab', { hasText: 'Network' }).click();
    await page.getByText('Active Network Connections (4)').waitFor({ timeout: 10_000 });
    const lefts = await page.locator('.health-row-addr').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().left));
    const spread = Math.max(...lefts) - Math.min(...lefts);
    assert(lefts.length === 4 && spread <= 0.5, `the address column starts at ${lefts.map((l) => l.toFixed(1)).join(', ')} px`);
  }, afterScan);

  await check('settings are kept across a reload', async () => {
    await page.getByText('Settings', { exact: true }).first().click();
    await page.getByLabel('Default Retention Period').selectOption('7');
    await page.getByText('Save Settings').click();
    await page.getByText('Settings saved').waitFor();
    await page.setViewportSize({ width: 800, height: 600 });
    await page.screenshot({ path: path.join(artefacts, 'settings-800x600.png') });
    await page.setViewportSize({ width: 1200, height: 900 });
    await page.reload();
    // The session keeps the last scan result: it is shown again.
    await page.locator('.hero-card').first().waitFor({ timeout: 10_000 });
    await page.getByText('Settings', { exact: true }).first().click();
    const value = await page.getByLabel('Default Retention Period').inputValue();
    assert(value === '7', `retention shows ${value} after the reload`);
    const again = await command('init_vault');
    assert(!/^Refused/.test(again.error ?? ''), `the reloaded page lost its key: ${JSON.stringify(again)}`);
  });

  await check('after a reload the first click on a tool screen\'s button runs it, where the button was before', async () => {
    const screens = [
      ['Duplicates', '.scan-dupes-btn', '.duplicates-empty, .duplicates-stats'],
      ['Browsers', '.scan-browsers-btn', '.browsers-empty, .browsers-stats'],
      ['Smart Archive', '.scan-archive-btn', null],
    ];
    const boxes = [];
    for (const [nav, button] of screens) {
      await page.locator('.nav-label', { hasText: nav }).click();
      boxes.push(await page.locator(button).boundingBox());
    }
    const address = new URL(page.url());
    address.search = '?reloaded=crashed';
    await page.goto(address.toString());
    await page.locator('.reload-notice').waitFor({ timeout: 10_000 });
    for (const [k, [nav, button, answer]] of screens.entries()) {
      await page.locator('.nav-label', { hasText: nav }).click();
      const box = await page.locator(button).boundingBox();
      assert(box && Math.abs(box.y - boxes[k].y) < 1 && Math.abs(box.x - boxes[k].x) < 1, `${nav}: the button moved from ${JSON.stringify(boxes[k])} to ${JSON.stringify(box)}`);
      // Where the user saw the button before the reload, one click.
      await page.mouse.click(boxes[k].x + boxes[k].width / 2, boxes[k].y + boxes[k].height / 2);
      if (answer) await page.locator(answer).first().waitFor({ timeout: 30_000 });
      assert((await page.locator('.reload-notice').count()) === 1, `${nav}: the click went to the reload notice`);
    }
    await page.screenshot({ path: path.join(artefacts, 'reload-notice-1200x900.png') });
  });

  await check('the reload notice covers nothing at any window size, and Dismiss moves no button', async () => {
    // The notice is still up from the reload above.
    for (const [width, height] of [[800, 600], [1024, 768], [1200, 900], [1600, 1000]]) {
      await page.setViewportSize({ width, height });
      for (const [nav, end] of ['Dashboard', 'Explorer', 'Recovery Vault', 'Settings'].flatMap((n) => [[n, false], [n, true]])) {
        await page.locator('.nav-label', { hasText: nav }).click();
        // At the top of the screen and scrolled to its end.
        await page.evaluate((toEnd) => {
          const main = document.querySelector('.main-content');
          main.scrollTop = toEnd ? main.scrollHeight : 0;
        }, end);
        await page.waitForTimeout(50);
        const covered = await page.evaluate(() => {
          const notice = document.querySelector('.reload-notice');
          if (!notice) return 'no notice';
          const n = notice.getBoundingClientRect();
          if (n.bottom > window.innerHeight + 0.5 || n.right > window.innerWidth + 0.5) return `the notice leaves the window: ${JSON.stringify(n)}`;
          // Everything the user reads or presses, where it shows in the window.
          const hit = [];
          for (const el of document.querySelectorAll('.sidebar *, .main-content *')) {
            if ((el.children.length > 0 && !(el instanceof HTMLButtonElement)) || el.closest('.reload-notice')) continue;
            const r = el.getBoundingClientRect();
            if (r.width === 0 || r.height === 0 || r.bottom <= 0 || r.top >= window.innerHeight) continue;
            // The part of it the main area or the sidebar lets show.
            const scroller = el.closest('.main-content, .sidebar').getBoundingClientRect();
            const top = Math.max(r.top, scroller.top);
            const bottom = Math.min(r.bottom, scroller.bottom);
            if (bottom <= top) continue;
            if (r.left < n.right && r.right > n.left && top < n.bottom && bottom > n.top) hit.push(`${el.tagName.toLowerCase()}.${el.getAttribute('class') ?? ''}: ${(el.textContent ?? '').slice(0, 30)}`);
          }
          return hit.length > 0 ? `covers ${hit.slice(0, 5).join('; ')}` : null;
        });
        assert(covered === null, `${width}x${height} ${nav}${end ? ' (scrolled to its end)' : ''}: ${covered}`);
      }
      await page.screenshot({ path: path.join(artefacts, `reload-notice-${width}x${height}.png`) });
    }
    await page.locator('.nav-label', { hasText: 'Dashboard' }).click();
    const buttons = async () => page.evaluate(() => [...document.querySelectorAll('.main-content button, .sidebar button')].map((b) => {
      const r = b.getBoundingClientRect();
      return `${b.textContent}@${Math.round(r.x)},${Math.round(r.y)}`;
    }));
    const before = await buttons();
    await page.locator('.reload-notice button').click();
    await page.locator('.reload-notice').waitFor({ state: 'detached' });
    const after = await buttons();
    assert(JSON.stringify(before) === JSON.stringify(after), `Dismiss moved buttons: ${before.filter((b, i) => after[i] !== b).slice(0, 3).join(', ')}`);
    await page.setViewportSize({ width: 1200, height: 900 });
  });

  await check('no script errors and no blocked content', async () => {
    assert(pageProblems.length === 0, pageProblems.join('; '));
  });
});
