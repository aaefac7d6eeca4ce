// The score panel of a page served by tallybot-server: the shared table
// beside the game, and the run's replay posted to the server when the run
// ends (or the page is left after a game), with the place each game got.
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
  const setting = element('label', { class: 'setting' });
  const send = element('input', { type: 'checkbox', id: 'send-replays' });
  send.checked = localStorage.getItem(SendKey) !== 'off';
  send.addEventListener('change', () => localStorage.setItem(SendKey, send.checked ? 'on' : 'off'));
  setting.append(send, document.createTextNode(' Send my games to this table'));
  panel.append(setting);

  function show(rows) {
    const body = table.tBodies[0];
    body.replaceChildren();
    for (const r of rows) {
      const tr = element('tr');
      const link = element('a', { href: 'api/replays/' + encodeURIComponent(r.hash), title: 'The replay' });
      link.textContent = String(r.score);
      const score = element('td');
      score.append(link);
      tr.append(element('td', {}, String(r.place)), element('td', {}, r.name || '-'), score,
        element('td', {}, String(r.level)), element('td', {}, String(r.date).slice(0, 10)));
      body.append(tr);
    }
    if (rows.length === 0) {
      const tr = element('tr');
      tr.append(element('td', { colspan: '5' }, 'No games yet.'));
      body.append(tr);
    }
    for (const b of tabs.children) b.setAttribute('aria-selected', String(b.dataset.period === period));
  }

  async function refresh() {
    try {
      const response = await fetch('api/scores?period=' + period + '&limit=10',
        { headers: etag ? { 'If-None-Match': etag } : {} });
      if (response.status === 304) return;
      if (!response.ok) throw new Error(response.status + ' ' + response.statusText);
      etag = response.headers.get('ETag');
      show((await response.json()).scores);
    } catch (error) {
      note.textContent = 'The table cannot be read: ' + error.message;
    }
  }

  // Posts the replay of the run so far, once per replay.
  async function submit() {
    const api = window.tallybot;
    if (!send.checked || !api || api.replaying || gamesOver === 0) return;
    const text = api.replay();
    if (!text || text === sent) return;
    sent = text;
    const bytes = Uint8Array.from(text, (c) => c.charCodeAt(0) & 255);
    try {
      const response = await fetch('api/replays', { method: 'POST', body: bytes, headers: { 'Content-Type': 'text/plain' } });
      const answer = await response.json();
      if (response.ok) {
        note.textContent = answer.entries.map((e) => `Game ${e.game}: place ${e.place}`).join(', ') || 'Entered.';
        etag = null;
        refresh();
      } else {
        note.textContent = 'Not entered: ' + answer.message;
      }
    } catch (error) {
      note.textContent = 'The replay could not be sent: ' + error.message;
    }
  }

  document.addEventListener('tallybot:game-over', () => { ++gamesOver; });
  document.addEventListener('tallybot:ended', submit);
  // A page left after a game: the replay so far goes with it.
  window.addEventListener('pagehide', () => {
    const api = window.tallybot;
    if (!send.checked || !api || api.replaying || gamesOver === 0) return;
    const text = api.replay();
    if (text && text !== sent) {
      sent = text;
      navigator.sendBeacon('api/replays', new Blob([Uint8Array.from(text, (c) => c.charCodeAt(0) & 255)],
        { type: 'text/plain' }));
    }
  });

  const place = () => {
    (document.querySelector('main') || document.body).append(panel);
    refresh();
    setInterval(refresh, 30000);
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', place);
  else place();
})();
