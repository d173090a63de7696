// The page's service worker: keeps this build's files in a cache of its
// own, so that a page opened once plays again without a network. tools/web
// writes the build's files with their hashes into kFiles, and a stamp of
// them all into kStamp: a new build is a new worker, which the browser
// finds at the next visit; its install fetches the files afresh and its
// activation deletes the caches of the builds before. Nothing is fetched
// from elsewhere, and requests for anything else pass as they would. A
// file missing from the cache (the browser evicted it, or the player
// cleared the site's cache) is fetched and kept again, checked as at the
// install, so that the next visit without a network still plays.
'use strict';

const kStamp = 'unstamped';
const kFiles = {};

// A site of its own on each path of an origin: its caches are its own.
const scope = new URL(self.registration.scope);
const ours = `quandelmorix ${scope.href} `;
const cacheName = ours + kStamp;

// This build's file `name`, revalidated past the browser's HTTP cache and
// checked against its hash: a build half replaced on the host, or a newer
// one, is refused. The page is asked for at the address a player opens,
// which the browser has just loaded (and can revalidate) on a first visit.
async function fetchChecked(name) {
  const response = await fetch(name === 'index.html' ? './' : name, { cache: 'no-cache', integrity: kFiles[name] });
  if (!response.ok) throw new Error(`${name}: ${response.status}`);
  return response;
}

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(cacheName);
    try {
      // A build half replaced on the host fails the install, and the build
      // before stays.
      await Promise.all(Object.keys(kFiles).map(async (name) => cache.put(name, await fetchChecked(name))));
    } catch (e) {
      await caches.delete(cacheName);
      throw e;
    }
    // An open page has loaded all it needs: the new build takes over at
    // once, and the page says that a reload plays it.
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith(ours) && name !== cacheName) await caches.delete(name);
    }
    // The first visit's page is kept from now on, not from its reload.
    await self.clients.claim();
  })());
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  if (request.method !== 'GET' || url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname)) return;
  // The page's address, with its query (?renderer=2d) or not, is index.html.
  let name = url.pathname.slice(scope.pathname.length);
  if (name === '' && request.mode === 'navigate') name = 'index.html';
  if (!Object.hasOwn(kFiles, name)) return;
  // Looked up without opening the cache, which would make it anew once
  // the next build's worker has deleted it; a miss is kept again only when
  // the host still has this build, whose worker this is then.
  event.respondWith((async () => {
    const kept = await caches.match(name, { cacheName });
    if (kept) return kept;
    try {
      const response = await fetchChecked(name);
      const copy = response.clone();
      event.waitUntil(caches.open(cacheName).then((cache) => cache.put(name, copy)));
      return response;
    } catch (e) {
      return fetch(request);
    }
  })());
});
