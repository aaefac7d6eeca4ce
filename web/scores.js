// The score panel of a page served by tallybot-server: the shared table
// beside the game (the last one read when the server cannot be reached),
// and each run's replay kept from its first game's end and posted to the
// server until it is entered (the outbox below), with the place each game
// got.
// Loaded only by the server's own page; the game's screen is not touched.
// Names come from players: they are shown as text, never as HTML.
(() => {
  'use strict';
  const SendKey = 'tallybot.send-replays';
  const periods = [['all', 'All time'], ['month', '30 days'], ['week', '7 days'], ['day', 'Today']];
  let period = 'all';
  let etag = null;
  let gamesOver = 0;
  let sent = null; // the replay text posted last

  const element = (tag, attributes = {}, text = '') => {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
    if (text) e.textContent = text;
    return e;
  };

  const panel = element('aside', { id: 'scores', 'aria-label': 'The shared table' });
  panel.append(element('h2', {}, 'Shared table'));
  const tabs = element('div', { class: 'periods', role: 'tablist' });
  for (const [value, label] of periods) {
    const b = element('button', { type: 'button', role: 'tab', 'data-period': value }, label);
    b.addEventListener('click', () => { period = value; etag = null; refresh(); });
    tabs.append(b);
  }
  panel.append(tabs);
  const table = element('table');
  const head = element('tr');
  for (const h of ['#', 'Name', 'Score', 'Level', 'Date']) head.append(element('th', { scope: 'col' }, h));
  table.append(element('thead'), element('tbody'));
  table.tHead.append(head);
  panel.append(table);
  const note = element('p', { class: 'note', role: 'status' });
  panel.append(note);
  const shared = element('div', { class: 'shared' }); // the links to the games just entered
  panel.append(shared);
  const setting = element('label', { class: 'setting' });
  const send = element('input', { type: 'checkbox', id: 'send-replays' });
  send.checked = localStorage.getItem(SendKey) !== 'off';
  send.addEventListener('change', () => localStorage.setItem(SendKey, send.checked ? 'on' : 'off'));
  setting.append(send, document.createTextNode(' Send my games to this table'));
  panel.append(setting);

  // An entry of the table: a game of a replay, named HASH-GAME in the
  // address's fragment (#entry=HASH-GAME), which the page's options leave
  // alone.  Watching one is the page's own ?replay= of the server's copy.
  const entryId = (r) => `${r.hash}-${r.game}`;
  const entryAddress = (r) => new URL('./#entry=' + entryId(r), location.href).href;
  const watchAddress = (r, speed = null) =>
    './?replay=api/replays/' + encodeURIComponent(r.hash) + (speed ? '&speed=' + speed : '') + '#entry=' + entryId(r);
  const fragmentEntry = () => {
    const m = /^#entry=([0-9a-f]{64})-(\d+)$/.exec(location.hash);
    return m ? { hash: m[1], game: Number(m[2]) } : null;
  };
  const known = new Map(); // every row read, by its entry, to find an entry by
  let chosen = null; // the entry shown in the box below, HASH-GAME
  let top = []; // the period's first rows, as read last
  let beyond = []; // the rows around an entry placed below them, shown after them

  // The player's own entries, newest last, as the server named them when it
  // entered this browser's games: marked in the table, and the newest shown
  // with its neighbours when it placed below the first rows.
  const MineKey = 'tallybot.mine';
  const readMine = () => {
    try {
      const list = JSON.parse(localStorage.getItem(MineKey) || '[]');
      return Array.isArray(list) ? list.filter((e) => e && /^[0-9a-f]{64}$/.test(e.hash)) : [];
    } catch (e) {
      return [];
    }
  };
  const isMine = (r) => readMine().some((e) => e.hash === r.hash && e.game === r.game);
  function noteMine(entries) {
    const fresh = entries.map((e) => ({ hash: e.hash, game: e.game }));
    const list = readMine().filter((m) => !fresh.some((e) => e.hash === m.hash && e.game === m.game));
    try {
      localStorage.setItem(MineKey, JSON.stringify(list.concat(fresh).slice(-100)));
    } catch (e) { /* marked in this visit only */ }
  }
  const when = (r) => String(r.date).slice(0, 10);
  const whose = (r) => `${String(r.name || '').trim() ? r.name : '-'}: ${r.score} points, level ${r.level}, ${when(r)}`;

  // The entry chosen (from its row or a shared link): whose it is, and the
  // ways to watch it, download it and pass it on.
  const entryBox = element('div', { class: 'entry', role: 'region', 'aria-label': 'The entry' });
  entryBox.hidden = true;
  function offerEntry(r) {
    entryBox.replaceChildren(element('p', { class: 'whose' }, whose(r)));
    const links = element('p', { class: 'links' });
    links.append(element('a', { href: watchAddress(r), class: 'watch' }, 'Watch it'), ' ',
      element('a', { href: 'api/replays/' + encodeURIComponent(r.hash), download: 'tallybot.rep' }, 'Download the replay'));
    entryBox.append(links, shareControls(entryAddress(r), `TALLYBOT: ${whose(r)}`));
    entryBox.hidden = false;
  }
  // Copy (and the system's own sharing where the browser has it) of a link.
  function shareControls(address, title) {
    const p = element('p', { class: 'share' });
    const field = element('input', { type: 'text', readonly: '', value: address, 'aria-label': 'The link' });
    const copy = element('button', { type: 'button' }, 'Copy the link');
    const said = element('span', { role: 'status' });
    copy.addEventListener('click', async () => {
      try {
        await navigator.clipboard.writeText(address);
        said.textContent = ' Copied.';
      } catch (e) {
        field.select();
        said.textContent = ' Select the link and copy it.';
      }
    });
    p.append(field, ' ', copy);
    if (navigator.share) {
      const share = element('button', { type: 'button' }, 'Share');
      share.addEventListener('click', () => navigator.share({ title, url: address }).catch(() => {}));
      p.append(' ', share);
    }
    p.append(said);
    return p;
  }
  function choose(r) {
    chosen = entryId(r);
    history.replaceState(null, '', '#entry=' + chosen);
    for (const tr of table.tBodies[0].rows) tr.classList.toggle('chosen', tr.dataset.entry === chosen);
    offerEntry(r);
  }
  // A shared link: the table at its entry (found in the first 100 when it
  // is not in the first 10), and the offer to watch it.
  async function openShared() {
    const want = fragmentEntry();
    if (!want) return;
    const id = `${want.hash}-${want.game}`;
    let r = known.get(id);
    if (!r) {
      // Below the first rows: the all-time table around it.
      const rows = await around(want.hash, 'all', 10);
      r = rows.find((k) => entryId(k) === id);
      if (r) {
        period = 'all';
        etag = null;
        beyond = rows.filter((k) => !top.some((t) => entryId(t) === entryId(k)));
        show(top);
      }
    }
    if (!r) {
      chosen = id;
      entryBox.replaceChildren(element('p', {}, 'That entry is not on the table. '),
        element('a', { href: watchAddress(want), class: 'watch' }, 'Watch it'));
      entryBox.hidden = false;
      return;
    }
    choose(r);
    const row = table.querySelector(`tr[data-entry="${id}"]`);
    if (row) row.scrollIntoView({ block: 'nearest' });
    else entryBox.scrollIntoView({ block: 'nearest' });
  }

  // Watching an entry (the page showing the server's replay of it): whose
  // it is beside the screen, the speeds, and the way back to the table.
  const watching = element('div', { class: 'watching', role: 'region', 'aria-label': 'The game watched' });
  watching.hidden = true;
  async function showWatched() {
    const m = /^api\/replays\/([0-9a-f]{64})$/.exec(new URLSearchParams(location.search).get('replay') || '');
    if (!m) return;
    const want = fragmentEntry();
    const hash = m[1];
    const rows = (await around(hash, 'all', 10)).filter((r) => r.hash === hash);
    const r = rows.find((k) => want && k.game === want.game) || rows[0] || { hash, game: want ? want.game : 1 };
    const speed = new URLSearchParams(location.search).get('speed') || '1';
    watching.replaceChildren(element('h2', {}, 'Watching'),
      element('p', { class: 'whose' }, r.score !== undefined ? whose(r) : 'A game of the table'));
    const speeds = element('p', { class: 'speeds' }, 'Speed: ');
    for (const s of ['1', '2', '4', '8']) {
      const a = element('a', { href: watchAddress(r, s === '1' ? null : s) }, `${s}x`);
      if (s === speed) a.setAttribute('aria-current', 'true');
      speeds.append(a, ' ');
    }
    watching.append(speeds, element('p', {}, ''));
    watching.lastChild.append(element('a', { href: r.score !== undefined ? './#entry=' + entryId(r) : './', class: 'back' },
      'Back to the table'));
    watching.hidden = false;
  }

  // The rows of the period's table around the best entry of a replay,
  // each with its place; none when the server cannot say.
  async function around(hash, from, limit) {
    try {
      const response = await fetch(`api/scores?period=${from}&around=${hash}&limit=${limit}`);
      if (!response.ok) return [];
      const answer = await response.json();
      return Array.isArray(answer.scores) ? answer.scores : [];
    } catch (e) {
      return [];
    }
  }

  function show(rows) {
    top = rows;
    const body = table.tBodies[0];
    body.replaceChildren();
    const last = rows.length ? rows[rows.length - 1].place : 0;
    const after = beyond.filter((r) => r.place > last);
    if (after.length && after[0].place > last + 1) {
      const gap = element('tr', { class: 'gap' });
      gap.append(element('td', { colspan: '5', 'aria-label': 'Places between' }, '\u2026'));
      rows = rows.concat([gap]);
    }
    for (const r of rows.concat(after)) {
      if (r instanceof Element) {
        body.append(r);
        continue;
      }
      const tr = element('tr', { 'data-entry': entryId(r) });
      if (chosen && entryId(r) === chosen) tr.classList.add('chosen');
      if (isMine(r)) {
        tr.classList.add('mine');
        tr.title = 'Your game';
      }
      const link = element('a', { href: watchAddress(r), title: 'Watch this game here' });
      link.textContent = String(r.score);
      const score = element('td');
      score.append(link);
      const at = element('a', { href: entryAddress(r), title: 'This entry: a link to share' }, String(r.place));
      at.addEventListener('click', (event) => { event.preventDefault(); choose(r); });
      const placeCell = element('td');
      placeCell.append(at);
      // A long name is cut inside its column (scores.css), whole in its
      // title; a name of blanks shows as no name.
      const name = String(r.name || '').trim() ? String(r.name) : '-';
      tr.append(placeCell, element('td', { class: 'name', title: name }, name), score,
        element('td', {}, String(r.level)), element('td', {}, String(r.date).slice(0, 10)));
      body.append(tr);
    }
    for (const r of top.concat(after)) known.set(entryId(r), r);
    if (top.length === 0) {
      const tr = element('tr');
      tr.append(element('td', { colspan: '5' }, 'No games yet.'));
      body.append(tr);
    }
    for (const b of tabs.children) b.setAttribute('aria-selected', String(b.dataset.period === period));
  }

  // The player's newest entry with its neighbours, when the period's first
  // rows leave it out.
  async function aroundMine(scores) {
    const newest = readMine().pop();
    if (!newest || scores.some((r) => r.hash === newest.hash) || scores.length < 10) return [];
    const rows = await around(newest.hash, period, 5);
    return rows.filter((r) => !scores.some((t) => entryId(t) === entryId(r)));
  }

  // The last table read, for each period, shown (and said to be) when the
  // server cannot be reached.
  const LastKey = 'tallybot.last-table';
  let tableTrouble = false;
  async function refresh() {
    try {
      const response = await fetch('api/scores?period=' + period + '&limit=10',
        { headers: etag ? { 'If-None-Match': etag } : {} });
      if (response.status === 304) return;
      if (!response.ok) throw new Error(response.status + ' ' + response.statusText);
      etag = response.headers.get('ETag');
      const scores = (await response.json()).scores;
      beyond = await aroundMine(scores);
      show(scores);
      if (tableTrouble) note.textContent = '';
      tableTrouble = false;
      try {
        const last = JSON.parse(localStorage.getItem(LastKey) || '{}');
        last[period] = { scores, at: Date.now() };
        localStorage.setItem(LastKey, JSON.stringify(last));
      } catch (e) { /* kept for next time only */ }
    } catch (error) {
      let last = null;
      try { last = JSON.parse(localStorage.getItem(LastKey) || '{}')[period] || null; } catch (e) { last = null; }
      tableTrouble = true;
      if (last && Array.isArray(last.scores)) {
        etag = null;
        show(last.scores);
        note.textContent = `The table as last seen, ${new Date(last.at).toLocaleString()}: it cannot be read now (${error.message}).`;
      } else {
        note.textContent = 'The table cannot be read: ' + error.message;
      }
    }
  }

  // The outbox: each run's replay, kept in the page's storage from the end
  // of its first game until the server acknowledges it, so that no reload,
  // closed tab, lost network or busy server loses a game.  A run has one
  // entry, its latest replay (the run so far at each game's end, and when
  // the page is left), sent once the run is over: when it ends, when its
  // page is left, or by any page of the table's address that finds it
  // waiting with no page of its own (a run's page holds a Web Lock of its
  // name while it lives).  Posting each game's replay as it ends would
  // enter the run's first games again with the next, a replay being entered
  // under its own hash.  A replay the server refuses (400, 413, 422) is
  // dropped and said; any other failure is tried again, after the
  // Retry-After the server asks for or a growing wait.
  const OutboxKey = 'tallybot.outbox';
  const run = Date.now().toString(36) + Math.random().toString(36).slice(2, 10);
  const RunLock = (id) => 'tallybot.run.' + id;
  let runOver = false;
  let timer = 0;
  let sending = false;
  const readOutbox = () => {
    try {
      const list = JSON.parse(localStorage.getItem(OutboxKey) || '[]');
      return Array.isArray(list) ? list : [];
    } catch (e) {
      return [];
    }
  };
  const writeOutbox = (list) => {
    try {
      if (list.length) localStorage.setItem(OutboxKey, JSON.stringify(list));
      else localStorage.removeItem(OutboxKey);
    } catch (error) {
      note.textContent = 'The replay cannot be kept to send later: ' + error.message;
    }
  };
  if (navigator.locks) navigator.locks.request(RunLock(run), () => new Promise(() => {})).catch(() => {});

  // Keeps this run's replay so far in the outbox, in place of its earlier one.
  function keep() {
    const api = window.tallybot;
    if (!send.checked || !api || api.replaying || gamesOver === 0) return;
    const text = api.replay();
    if (!text || text === sent) return;
    const list = readOutbox().filter((e) => e.run !== run);
    list.push({ run, text, games: gamesOver, tries: 0, next: 0 });
    writeOutbox(list);
    showWaiting();
  }

  const waitingGames = () => readOutbox().reduce((n, e) => n + (e.games || 1), 0);
  const sendNow = element('button', { type: 'button', class: 'send-now' }, 'Send now');
  sendNow.addEventListener('click', () => flush(true));
  const waiting = element('p', { class: 'waiting', role: 'status' });
  function showWaiting() {
    const n = waitingGames();
    waiting.replaceChildren();
    if (n > 0) waiting.append(`Waiting to send ${n} game${n === 1 ? '' : 's'}. `, sendNow);
  }
  panel.insertBefore(waiting, setting);

  // The seconds a Retry-After asks for, or null.
  function retryAfter(response) {
    const value = response.headers.get('Retry-After');
    if (!value) return null;
    if (/^\d+$/.test(value.trim())) return Number(value);
    const at = Date.parse(value);
    return Number.isNaN(at) ? null : Math.max(0, (at - Date.now()) / 1000);
  }

  // Sends the entries that are due (all that may go, with now); keepalive
  // for a page being left.
  async function flush(now = false, keepalive = false) {
    if (sending) return;
    sending = true;
    clearTimeout(timer);
    try {
      let held = null;
      // A page being left sends its own run at once, with no wait before.
      if (!keepalive && navigator.locks && navigator.locks.query) {
        try {
          held = new Set((await navigator.locks.query()).held.map((l) => l.name));
        } catch (e) { held = null; }
      }
      const mayGo = (e) => (e.run === run ? runOver : !keepalive && (!held || !held.has(RunLock(e.run))));
      for (const entry of readOutbox()) {
        if (!mayGo(entry) || (!now && entry.next > Date.now())) continue;
        const outcome = await post(entry, keepalive);
        const list = readOutbox();
        const at = list.findIndex((e) => e.run === entry.run && e.text === entry.text);
        if (at < 0) continue;
        if (outcome === null) list.splice(at, 1);
        else list[at] = { ...list[at], tries: list[at].tries + 1, next: Date.now() + outcome * 1000 };
        writeOutbox(list);
      }
    } finally {
      sending = false;
      showWaiting();
      const next = readOutbox().map((e) => e.next).filter((t) => t > 0);
      if (next.length) timer = setTimeout(flush, Math.max(0, Math.min(...next) - Date.now()) + 50);
    }
  }

  // Posts one entry; null when it is done with (entered or refused for
  // good), or the seconds to wait before it is tried again.
  async function post(entry, keepalive) {
    const bytes = Uint8Array.from(entry.text, (c) => c.charCodeAt(0) & 255);
    const backoff = Math.min(300, 5 * 2 ** Math.min(entry.tries, 6));
    let response;
    try {
      response = await fetch('api/replays', { method: 'POST', body: bytes, keepalive,
        headers: { 'Content-Type': 'text/plain' } });
    } catch (error) {
      note.textContent = 'The replay could not be sent: ' + error.message + '; it will be sent later.';
      return backoff;
    }
    let answer = {};
    try { answer = await response.json(); } catch (e) { answer = {}; }
    if (response.ok) {
      if (entry.run === run) sent = entry.text;
      // Each game that placed, with a link to its entry to pass on.
      const placed = (answer.entries || []).filter((e) => e.place && e.hash);
      noteMine(placed);
      const of = Number.isInteger(answer.total) ? ` of ${answer.total}` : '';
      const places = placed.map((e) => `game ${e.game}, place ${e.place}${of}`).join('; ');
      note.textContent = placed.map((e) => `Game ${e.game}: place ${e.place}${of}`).join(', ') || 'Entered.';
      // Where the player looks at the end of the run: the line under the screen.
      const status = document.getElementById('status');
      if (status && entry.run === run && places)
        status.textContent = `${answer.new === false ? 'Already on the table' : 'Entered'}: ${places} (all time).`;
      shared.replaceChildren();
      for (const e of placed) shared.append(shareControls(entryAddress(e), `TALLYBOT: ${whose(e)}`));
      etag = null;
      refresh();
      return null;
    }
    const message = answer.message || `${response.status} ${response.statusText}`.trim();
    if (response.status === 400 || response.status === 413 || response.status === 422) {
      note.textContent = 'Not entered: ' + message;
      return null;
    }
    note.textContent = 'Not sent yet: ' + message;
    const retry = retryAfter(response);
    return retry !== null ? Math.max(retry, 1) : backoff;
  }

  document.addEventListener('tallybot:game-over', () => { ++gamesOver; keep(); });
  document.addEventListener('tallybot:ended', () => { keep(); runOver = true; flush(); });
  // A page left after a game: the run so far is sent, and kept until the
  // server says it has it (a page being left never hears).
  window.addEventListener('pagehide', () => { keep(); runOver = true; flush(false, true); });
  window.addEventListener('online', () => flush(true));

  const place = async () => {
    panel.prepend(watching);
    table.after(entryBox);
    (document.querySelector('main') || document.body).append(panel);
    const help = document.querySelector('#help .keyboard-help');
    if (help) help.append(' Alt+T: the shared table, and back to the game.');
    setInterval(refresh, 30000);
    flush();
    showWatched();
    await refresh();
    openShared();
  };
  window.addEventListener('hashchange', openShared);
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', place);
  else place();
})();
