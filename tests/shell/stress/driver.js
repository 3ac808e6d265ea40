// The stress test's user, put into the real page by quorvane-stress-host.
// It clicks through the program the way a person would (scans, drill-downs,
// moves, restores, purges, an archive, screen switches, Live Pulse), chosen
// by a seeded random walk, with pauses long enough for the web view's idle
// timers to run between the steps. Everything it finds is one console line
// "STRESS {json}" on the host's standard output; stress.sh reads them.
//
// window.__quorvaneStress: {seed, deadline (ms since the epoch), archiveDest}.
// A page loaded anew (after its web process was killed, say) starts over
// with a scan and plays on until the same deadline.
(() => {
  'use strict';
  if (window.__quorvaneStressRunning) return;
  window.__quorvaneStressRunning = true;

  const cfg = window.__quorvaneStress || {};
  const deadline = cfg.deadline || Date.now() + 60_000;
  // A step that takes longer than this is a page that stopped answering.
  const STEP_MS = 60_000;
  const SCAN_MS = 120_000;

  let state = (cfg.seed >>> 0) || 1;
  function rand() {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  }
  const between = (lo, hi) => lo + Math.floor(rand() * (hi - lo + 1));
  const pick = (list) => list[Math.floor(rand() * list.length)];

  function say(kind, detail) {
    console.info('STRESS ' + JSON.stringify(Object.assign({ kind, at: Date.now() }, detail || {})));
  }

  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const $ = (sel) => document.querySelector(sel);
  const $$ = (sel) => Array.from(document.querySelectorAll(sel));
  const text = (el) => (el ? el.textContent.trim() : '');

  class StepFailed extends Error {}

  async function waitFor(what, test, ms = STEP_MS) {
    const start = Date.now();
    for (;;) {
      let v;
      try {
        v = test();
      } catch {
        v = null;
      }
      if (v) return v;
      if (Date.now() - start > ms) throw new StepFailed(`waited ${ms} ms for ${what}`);
      await sleep(100);
    }
  }

  // The page's own channel, for what no button offers (an archive to a
  // folder of the test's choosing): a queued
  // command answers with a "quorvane:answer" event under the call's id.
  const waiting = new Map();
  let calls = 0;
  window.addEventListener('quorvane:answer', (e) => {
    const resolve = waiting.get(e.detail.id);
    if (!resolve) return;
    waiting.delete(e.detail.id);
    resolve(JSON.parse(e.detail.reply));
  });
  async function invoke(cmd, args) {
    const key = window.sessionStorage.getItem('quorvane-bridge-key') || '';
    const id = `stress-${Date.now().toString(36)}-${++calls}`;
    const answered = new Promise((resolve) => waiting.set(id, resolve));
    let r = await window.webkit.messageHandlers.quorvane.postMessage({ key, cmd, args: args || {}, id });
    if (r && r.queued === true) r = await answered;
    else waiting.delete(id);
    if (!r || r.ok !== true) throw new StepFailed(`${cmd}: ${r ? JSON.stringify(r.error) : 'no reply'}`);
    return r.value;
  }

  const scanning = () => $$('.scan-prompt h2').some((h) => text(h).startsWith('Scanning'));
  const activeScreen = () => text($('.nav-btn.active .nav-label'));

  // Each screen and what shows it answered: content that a command's reply
  // (or the page itself) put there, not its loading text.
  const screens = {
    Dashboard: () => $('.dashboard') || $('.scan-prompt') || $('.onboarding-start-btn'),
    Explorer: () => $('.explorer') && !$('.explorer .loading'),
    'Recovery Vault': () => $('.vault') && !$('.vault .loading'),
    'Smart Archive': () => $('.smart-archive'),
    Duplicates: () => $('.duplicates-view'),
    Browsers: () => $('.browsers-view'),
    'Mac Health': () => $('.mac-health') && !$('.mac-health .loading'),
    'Live Pulse': () => $('.live-pulse') || $('.pulse-error'),
    Settings: () => $('.settings'),
  };

  async function show(label) {
    if (activeScreen() !== label) {
      const btn = $$('.nav-btn').find((b) => text(b.querySelector('.nav-label')) === label);
      if (!btn) throw new StepFailed(`no sidebar entry ${label}`);
      if (btn.disabled) return false;
      btn.click();
    }
    await waitFor(`the ${label} screen`, () => activeScreen() === label && screens[label]());
    return true;
  }

  let scans = 0;
  const counts = {};

  async function scan() {
    await show('Dashboard');
    const before = $('.dashboard .greeting-text');
    const btn = $('.onboarding-start-btn') || $('.scan-btn') || $('.rescan-btn:not([disabled])');
    if (!btn) throw new StepFailed('no button starts a scan');
    const started = Date.now();
    btn.click();
    // The old dashboard goes while the scan runs, then a new one comes.
    await waitFor('the scan to start', () => scanning() || ($('.dashboard .greeting-text') && $('.dashboard .greeting-text') !== before), 10_000);
    await waitFor('the scan result', () => !scanning() && $('.dashboard .greeting-text') && $('.health-grade'), SCAN_MS);
    if ($('.error-banner')) throw new StepFailed(`the scan failed: ${text($('.error-banner'))}`);
    scans += 1;
    say('scan', { n: scans, ms: Date.now() - started, grade: text($('.health-grade')) });
  }

  async function drill() {
    if (!(await show('Explorer'))) return;
    for (let depth = between(1, 3); depth > 0; depth--) {
      const buttons = $$('.drill-btn');
      if (buttons.length === 0) break;
      pick(buttons).click();
      await waitFor('a folder listing', () => $('.explorer-breadcrumb') && !$('.explorer .loading'));
      await sleep(between(200, 1500));
    }
    while ($('.back-btn')) {
      $('.back-btn').click();
      await waitFor('the folder above', () => !$('.explorer .loading'));
    }
  }

  // A toast after the click: the command answered (either way).
  async function clickForToast(what, button, confirm) {
    const seen = new Set($$('.toast'));
    button.click();
    if (confirm) {
      const ok = await waitFor(`the ${what} dialog`, () => $('.modal .modal-confirm:not([disabled])'));
      ok.click();
    }
    const toast = await waitFor(`the ${what} answer`, () => $$('.toast').find((t) => !seen.has(t)));
    return text(toast.querySelector('.toast-message'));
  }

  async function move() {
    if (!(await show('Explorer'))) return;
    if (rand() < 0.5) {
      const buttons = $$('.drill-btn');
      if (buttons.length > 0) {
        pick(buttons).click();
        await waitFor('a folder listing', () => $('.explorer-breadcrumb') && !$('.explorer .loading'));
      }
    }
    const buttons = $$('.vault-btn');
    if (buttons.length === 0) return;
    say('move', { result: await clickForToast('move', pick(buttons), true) });
  }

  async function vaultAction() {
    await show('Recovery Vault');
    const r = rand();
    if (r < 0.5 && $$('.restore-btn').length > 0) {
      say('restore', { result: await clickForToast('restore', pick($$('.restore-btn')), false) });
    } else if (r < 0.7 && $('.purge-btn')) {
      say('purge', { result: await clickForToast('purge', $('.purge-btn'), false) });
    } else if (r < 0.85 && $$('.delete-perm-btn').length > 0) {
      say('delete', { result: await clickForToast('delete', pick($$('.delete-perm-btn')), true) });
    } else if (r < 0.9 && $('.purge-all-btn')) {
      say('empty', { result: await clickForToast('empty', $('.purge-all-btn'), true) });
    }
  }

  let archived = 0;
  async function archive() {
    await show('Smart Archive');
    $('.scan-archive-btn').click();
    await waitFor('the archive candidates', () => !$('.smart-archive .loading') && ($('.archive-list') || $('.archive-empty')));
    const names = $$('.archive-item:not(.archived) .archive-item-path').map(text);
    // No external drive under Xvfb: the copy goes to the test's folder.
    if (names.length === 0 || !cfg.archiveDest || archived > 0) return;
    const copy = await invoke('archive_project', { sourcePath: pick(names), destinationDir: cfg.archiveDest });
    archived += 1;
    say('archive', { copy });
  }

  async function pulse() {
    await show('Live Pulse');
    // Long enough for a poll or two of its own.
    await sleep(between(4000, 12_000));
    await waitFor('Live Pulse', () => $('.live-pulse') || $('.pulse-error'));
  }

  async function health() {
    await show('Mac Health');
    const tabs = $$('.health-tab');
    if (tabs.length > 0) pick(tabs).click();
    await sleep(between(300, 1500));
  }

  async function probe(label, button) {
    await show(label);
    const b = $(button);
    if (b && !b.disabled) {
      b.click();
      await waitFor(`${label} findings`, () => !$(button) || !$(button).disabled);
    }
  }

  async function visit() {
    await show(pick(Object.keys(screens)));
  }

  async function idle() {
    // Quiet spells: the web view releases idle resources in them.
    await sleep(between(3000, 14_000));
  }

  const actions = [
    [scan, 4],
    [drill, 3],
    [move, 3],
    [vaultAction, 3],
    [archive, 1],
    [pulse, 2],
    [health, 1],
    [() => probe('Duplicates', '.scan-dupes-btn'), 1],
    [() => probe('Browsers', '.scan-browsers-btn'), 1],
    [visit, 3],
    [idle, 3],
  ];
  const weight = actions.reduce((s, a) => s + a[1], 0);
  function nextAction() {
    let r = rand() * weight;
    for (const [fn, w] of actions) {
      if ((r -= w) < 0) return fn;
    }
    return actions[0][0];
  }

  async function main() {
    say('start', { seed: cfg.seed, url: location.pathname });
    await waitFor('the page', () => $('.sidebar'), STEP_MS);
    // Every run starts with a scan and ends with one, whatever came between.
    await scan();
    let steps = 0;
    while (Date.now() < deadline) {
      const fn = nextAction();
      const name = fn.name || 'probe';
      counts[name] = (counts[name] || 0) + 1;
      say('step', { n: ++steps, action: name });
      await fn();
    }
    await scan();
    for (const label of Object.keys(screens)) await show(label);
    say('done', { steps, scans, counts });
  }

  main().catch((err) => {
    say('fail', { error: err instanceof Error ? err.message : String(err), screen: activeScreen(), scans });
  });
})();
