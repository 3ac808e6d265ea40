// The shell check page: exercises the native bridge from inside the real web
// view and reports what it saw through the bridge itself.
const key = new URLSearchParams(location.hash.slice(1)).get('key') ?? '';
history.replaceState(null, '', location.pathname);

const handler = window.webkit?.messageHandlers?.quorvane;

// A queued command's answer comes as a window event under the call's id.
const waiting = new Map();
let calls = 0;
window.addEventListener('quorvane:answer', (e) => {
  const resolve = waiting.get(e.detail.id);
  if (!resolve) return;
  waiting.delete(e.detail.id);
  resolve(JSON.parse(e.detail.reply));
});
const call = async (cmd, args = {}, k = key) => {
  const id = `check-${++calls}`;
  const answered = new Promise((resolve) => waiting.set(id, resolve));
  const first = await handler.postMessage({ key: k, cmd, args, id });
  if (first && first.queued === true) return answered;
  waiting.delete(id);
  return first;
};

const events = [];
window.addEventListener('quorvane:event', (e) => {
  events.push(e.detail);
  if (e.detail.event === 'check-click') {
    const a = document.createElement('a');
    a.href = e.detail.payload.href;
    a.target = '_blank';
    document.body.appendChild(a);
    a.click();
    a.remove();
  }
});

const HOSTILE = '"</script><script>window.__pwned=1</script>\u2028\u2029\\\'${x}`';

function show(name, ok) {
  const li = document.createElement('li');
  li.textContent = `${name}: ${ok ? 'pass' : 'FAIL'}`;
  li.className = ok ? 'pass' : 'fail';
  document.getElementById('results').appendChild(li);
}

async function checks() {
  const r = {};
  r.handler_present = typeof handler?.postMessage === 'function';
  r.origin = location.origin === 'quorvane://app';

  const echo = await call('check_echo', { text: HOSTILE });
  r.echo = echo.ok === true && echo.value.text === HOSTILE && echo.value.on_main_thread === false;

  const start = events.length;
  const ev = await call('check_events', { count: 3 });
  const mine = events.slice(start);
  r.events_before_reply =
    ev.ok === true &&
    JSON.stringify(mine.filter((e) => e.event === 'check-progress').map((e) => e.payload)) === '[1,2,3]';
  r.event_payload_intact = mine.some((e) => e.event === 'check-hostile' && e.payload.text === HOSTILE);
  r.event_name_intact = mine.some((e) => e.event === HOSTILE);
  r.no_script_injection = window.__pwned === undefined;

  const wrong = await call('check_echo', { text: 'x' }, 'f'.repeat(64));
  r.wrong_key_refused = wrong.ok === false && /key/.test(wrong.error);
  const missing = await handler.postMessage({ cmd: 'check_echo', args: { text: 'x' } });
  r.missing_key_refused = missing.ok === false;
  const junk = await handler.postMessage('check_echo');
  r.malformed_refused = junk.ok === false;
  const noId = await handler.postMessage({ key, cmd: 'check_echo', args: { text: 'x' } });
  r.missing_id_refused = noId.ok === false && /id/.test(noId.error);

  const nf = await call('no_such_command');
  r.not_found = nf.ok === false && nf.error === 'Command no_such_command not found';
  const bad = await call('check_echo', { text: 5 });
  r.bad_args = bad.ok === false && bad.error.startsWith('invalid args `text` for command `check_echo`');

  // Three calls at once: served one at a time, in arrival order.
  const order = await Promise.all(['a', 'b', 'c'].map((tag) => call('check_order', { tag })));
  r.one_at_a_time =
    order.every((o) => o.ok) && order[2].value === 'a+,a-,b+,b-,c+,c-';

  r.no_new_window = window.open('https://example.com/') === null;

  const version = await call('shell:app|version');
  r.builtin_allowed = version.ok === true && version.value === '0.1.0';
  const retitle = await call('shell:window|set_title', { title: 'x' });
  r.builtin_refused = retitle.ok === false && /not granted/.test(retitle.error);
  const title = await call('shell:window|title');
  r.title = title.ok === true && title.value === 'Quorvane — Diagnose Before You Act';
  const badUrl = await call('shell:opener|open_url', { url: 'file:///etc/passwd' });
  r.opener_scope = badUrl.ok === false;
  const openPath = await call('shell:opener|open_path', { path: '/etc/passwd' });
  r.open_path_refused = openPath.ok === false;

  // The link opener: the system's handler gets each address as one
  // argument; the test's fake handler writes down what it got.
  const mail = await call('shell:opener|open_url', { url: 'mailto:someone@example.com?subject=a b' });
  r.open_mail = mail.ok === true;
  await call('check_click', { href: 'https://example.com/clicked?a=1&b=$(touch pwned);c' });
  await call('check_click', { href: 'file:///etc/passwd' });
  const dir = await call('check_dir');
  const reveal = await call('shell:opener|reveal_in_folder', { path: `${dir.value}/hold-marker` });
  r.reveal = reveal.ok === true;

  const missingAsset = await fetch('/assets/missing.js').catch(() => null);
  r.unknown_asset_404 = missingAsset !== null && missingAsset.status === 404;
  const css = await fetch('/assets/check.css');
  r.asset_served = css.ok && (await css.text()).includes('#34d399');

  // Website data persists at this origin between runs.
  const runs = Number(localStorage.getItem('check-runs') ?? '0') + 1;
  localStorage.setItem('check-runs', String(runs));
  r.runs = runs;

  // An answer shaped like a scan's (thousands of objects, many distinct keys)
  // arrives whole, and the bridge goes on working after it.
  const big = await call('check_wait', { ms: 200, text: HOSTILE });
  r.big_answer =
    big.ok === true &&
    big.value.text === HOSTILE &&
    big.value.items.length === 2000 &&
    big.value.items[1999].path === '/home/u/f1999' &&
    big.value.items[1999].k59[1] === 'x1999' &&
    big.value.items[7].reasoning[2] === HOSTILE;
  const after = await call('check_echo', { text: 'after' });
  r.after_big_answer = after.ok === true && after.value.text === 'after';

  return r;
}

async function main() {
  let results;
  try {
    results = await checks();
  } catch (err) {
    results = { error: String(err) };
  }
  for (const [name, ok] of Object.entries(results)) if (typeof ok === 'boolean') show(name, ok);
  await call('check_report', { text: JSON.stringify(results) });
  // A navigation to another origin is refused, and not handed to the
  // system either: the page stays.
  location.href = 'https://example.com/scripted';
  setTimeout(async () => {
    await call('check_report', { text: JSON.stringify({ still_here: location.origin === 'quorvane://app' }) });
    // Held open until the test lets it go; closing the window meanwhile
    // must wait for it.
    await call('check_hold');
  }, 300);
}

main();
