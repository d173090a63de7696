// Offline: the page's service worker registered, and a newer build said
// to be ready.
import { sayLasting } from './messages.js';
import { unlessAtStake } from './stake.js';

// The service worker (sw.js) keeps this build's files, so that the page
// plays again without a network. Registered once the program's files are
// here, so that its fetches never share a slow connection with the
// page's. A build installed while this page is open takes over from the
// one this page came from: the line says that a reload plays it. Where
// the browser keeps no workers (some private windows, a page served over
// plain HTTP from another machine) the page plays as before, and nothing
// is said to the player: the game is all there, only not kept.
export function keepForOffline() {
  if (!('serviceWorker' in navigator) || !window.isSecureContext || !/^https?:$/.test(location.protocol)) return;
  const workers = navigator.serviceWorker;
  // A copy of the page at a path above this one may have kept it so far,
  // with a worker of its own; this copy's worker taking it over is no
  // new version.
  const ours = new URL('sw.js', location.href).href;
  const isOurs = () => workers.controller !== null && workers.controller.scriptURL === ours;
  let kept = isOurs();
  workers.addEventListener('controllerchange', () => {
    // The first change to this copy's worker keeps the first visit's page.
    const taken = kept;
    kept = isOurs();
    if (!taken || !kept) return;
    sayLasting('update', 'A new version of the page is ready: reload to play it.', [{ label: 'Reload',
      action: () => unlessAtStake({ doing: 'Reloading the page', now: 'Reload now', keepsName: true,
        go: () => location.reload() }) }]);
  });
  workers.register('sw.js', { updateViaCache: 'none' })
    .catch((e) => console.warn(`The page is not kept for offline play: ${e.message}`));
}
