// What the end-to-end scripts share: the pass/fail report, the checks that
// the dev server and the tools are here, and one run of Debian's Chromium,
// driven by playwright-core, against the test-only dev server.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const devserver = path.resolve(uiDir, process.env.QUORVANE_DEVSERVER ?? '../build/quorvane-devserver');
export const chromiumPath = process.env.QUORVANE_CHROMIUM ?? '/usr/bin/chromium';
export const artefacts = path.join(uiDir, 'test-results');
export const MiB = 1024 * 1024;

const results = [];
export function report(name, ok, detail = '') {
  results.push({ name, ok });
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ` — ${detail}` : ''}`);
}
export async function check(name, body, needs = true) {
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
export function assert(cond, message) {
  if (!cond) throw new Error(message);
}
export function finish(note) {
  if (note) console.log(note);
  const passed = results.filter((r) => r.ok).length;
  const failed = results.length - passed;
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed > 0 ? 1 : 0);
}

/**
 * Without a built dev server there is nothing to test: a note and no
 * failure. A missing tool is a failure, named with the package to install.
 */
export function requireTools(tools) {
  if (!fs.existsSync(devserver)) {
    finish(`note: no dev server at ${devserver}; build it (or set QUORVANE_DEVSERVER) to run the end-to-end tests`);
  }
  for (const [what, file] of [['chromium', chromiumPath], ...tools]) {
    if (!fs.existsSync(file)) {
      console.log(`FAIL ${what} — ${file} is missing (apt-get install ${what})`);
      console.log('0 passed, 1 failed');
      process.exit(1);
    }
  }
}

/** The dev server's environment: the temporary home, and `bin` ahead on PATH. */
export function serverEnv(home, bin) {
  return {
    PATH: `${bin}:${process.env.PATH ?? '/usr/bin:/bin'}`,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    LANG: 'C.UTF-8',
  };
}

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
  return { child, url: url.trim(), stderr: () => stderr };
}

function stopServer(server) {
  if (!server || server.child.exitCode !== null) return;
  server.child.stdin.end();
  const t = setTimeout(() => server.child.kill('SIGTERM'), 2000);
  server.child.once('exit', () => clearTimeout(t));
}

/**
 * Starts the dev server with `env` and one Chromium page on it, runs
 * `body({ page, server, command, pageProblems })`, reports a throw out of it
 * as the failed check "run", tidies up (then removes `root`, the temporary
 * home's folder) and prints the totals.
 */
export async function runPage(env, root, body) {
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
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    });
    const page = context.pages()[0] ?? (await context.newPage());
    page.on('pageerror', (err) => pageProblems.push(`page error: ${err.message}`));
    page.on('console', (msg) => {
      if (msg.type() === 'error') pageProblems.push(`console: ${msg.text()}`);
    });

    // Calls a command the way the page does, for looking at the native state.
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

    await body({ page, server, command, pageProblems });
  } catch (err) {
    report('run', false, err instanceof Error ? err.message : String(err));
  } finally {
    await context?.close().catch(() => undefined);
    stopServer(server);
    fs.rmSync(profile, { recursive: true, force: true });
    fs.rmSync(root, { recursive: true, force: true });
  }
  finish();
}
