// Put into the page by quorvane-stress-host for tests/shell/big_home.sh, on
// every load of it: scans once on the first load, as the user's click does,
// opens the Explorer after a reload, and writes what the page shows as
// console lines ("PAGE {...}") whenever that changes.
(() => {
  let last = '';
  let clicked = false;
  let opened = false;
  const reloaded = new URLSearchParams(location.search).get('reloaded');
  const name = (row) => row?.querySelector('.item-name')?.textContent ?? null;
  const explorer = () => {
    const main = document.querySelector('.main-content');
    const list = document.querySelector('.explorer-list');
    if (!main || !list) return null;
    const view = main.getBoundingClientRect();
    const rows = [...list.querySelectorAll('.explorer-item')];
    // The rows wholly in view: the first and last of them.
    const shown = rows.filter((r) => {
      const b = r.getBoundingClientRect();
      return b.top >= view.top - 1 && b.bottom <= view.bottom + 1;
    });
    const first = rows[0]?.querySelector('.item-name')?.getBoundingClientRect();
    return {
      top: Math.round(main.scrollTop),
      max: Math.round(main.scrollHeight - main.clientHeight),
      view: main.clientHeight,
      // Nothing is left out below the rows drawn: the list's end is drawn.
      drawnToEnd: parseFloat(list.style.paddingBottom) === 0,
      drawnFromStart: parseFloat(list.style.paddingTop) === 0,
      first: name(shown[0]),
      last: name(shown[shown.length - 1]),
      selected: name(list.querySelector('.explorer-item.selected')),
      // Where a click selects the first row drawn, in window pixels.
      aim: first ? [Math.round(first.left + 10), Math.round(first.top + first.height / 2)] : null,
    };
  };
  const look = () => {
    const main = document.querySelector('.main-content');
    const text = main ? main.textContent : '';
    const notice = document.querySelector('.reload-notice span');
    const kept = sessionStorage.getItem('quorvane-last-scan');
    const seen = {
      reloaded,
      overview: text.includes('Storage Overview'),
      notice: notice ? notice.textContent : null,
      kept: kept ? kept.length : 0,
      explorer: explorer(),
    };
    const line = JSON.stringify(seen);
    if (line !== last) {
      last = line;
      console.log(`PAGE ${line}`);
    }
    const button = (re) => [...document.querySelectorAll('button')].find((b) => re.test(b.textContent) && !b.disabled);
    if (!clicked && reloaded === null) {
      const scan = button(/Scan My Mac|Start Deep Scan/);
      if (scan) {
        clicked = true;
        scan.click();
      }
    }
    if (!opened && reloaded !== null && seen.overview) {
      const open = button(/^Explorer/);
      if (open) {
        opened = true;
        open.click();
      }
    }
  };
  setInterval(look, 250);
})();
