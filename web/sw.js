// The page offline: this service worker keeps the page, its program, its
// glyphs and icons, and the score panel of the server's page, in a cache of
// its own version.  Each of them is asked of the network first, so that a
// new version of the site is the one the next load shows, and what comes is
// kept; with no network, or one that has not answered in Patience
// milliseconds, the kept copy answers (what the network brings later is
// still kept), so that the page loads and plays offline.  Any other request (a
// replay the address names) is left to the browser.  `make web` writes the
// files kept (the list of the site's build, CMakeLists.txt) and the
// version, a hash of them: a new one fills a cache of its own and drops the
// old.
const Version = '@VERSION@';
const Cache = `tallybot-${Version}`;
// The site's folder ('') and every file the page loads.
const Kept = ['', @KEPT@];
const Patience = 3000;

self.addEventListener('install', (event) => {
  // Fetched past the browser's HTTP cache, so that a new version keeps no
  // file of the old.
  event.waitUntil(caches.open(Cache)
    .then((cache) => cache.addAll(Kept.map((name) => new Request(name || './', { cache: 'reload' }))))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name.startsWith('tallybot-') && name !== Cache)
      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  const scope = new URL(self.registration.scope);
  if (request.method !== 'GET' || url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname)) return;
  const name = url.pathname.slice(scope.pathname.length);
  if (!Kept.includes(name)) return;
  // The page under any address options is the one page.
  const key = new URL(name === 'index.html' ? '' : name, scope).href;
  const fetched = fetch(request).then((response) => {
    if (response.ok) {
      const copy = response.clone();
      return caches.open(Cache).then((cache) => cache.put(key, copy)).then(() => response, () => response);
    }
    return response;
  });
  const kept = () => caches.match(key, { cacheName: Cache });
  event.waitUntil(fetched.catch(() => {}));
  event.respondWith(new Promise((resolve) => {
    let answered = false;
    const answer = (response) => { if (!answered && response) { answered = true; resolve(response); } };
    // A network that answers nothing in time: the kept copy, if there is one.
    const wait = setTimeout(() => kept().then(answer), Patience);
    fetched.then(answer, () => kept().then((copy) => answer(copy || Response.error())))
      .finally(() => clearTimeout(wait));
  }));
});
