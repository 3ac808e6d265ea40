// Put into the page by quorvane-stress-host for tests/shell/recover.sh, on
// every load of it: scans once on the first load, the way the user's click
// does, and writes what the page shows as console lines ("PAGE {...}")
// whenever that changes.
(() => {
  const load = Math.round(performance.timeOrigin);
  let last = '';
  let clicked = false;
  const look = () => {
    const main = document.querySelector('.main-content');
    const text = main ? main.textContent : '';
    const notice = document.querySelector('.reload-notice span');
    const seen = {
      load,
      reloaded: new URLSearchParams(location.search).get('reloaded'),
      overview: text.includes('Storage Overview'),
      prompt: text.includes('Ready to Diagnose Your Storage') || text.includes('Scan My Mac'),
      notice: notice ? notice.textContent : null,
    };
    const line = JSON.stringify(seen);
    if (line !== last) {
      last = line;
      console.log(`PAGE ${line}`);
    }
    if (!clicked && seen.reloaded === null) {
      const button = [...document.querySelectorAll('button')].find((b) => /Scan My Mac|Start Deep Scan/.test(b.textContent));
      if (button) {
        clicked = true;
        button.click();
      }
    }
  };
  setInterval(look, 250);
})();
