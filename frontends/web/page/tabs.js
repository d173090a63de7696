// One tab at a time: the Web Lock that gives the game to one tab of a copy
// of the page, the offer to play in another tab instead, and the word
// between the tabs about what that would lose.
import { hint } from './elements.js';
import { dropKeys, showKeys } from './keys.js';
import { stopForGood, stopped } from './life.js';
import { clearLasting, sayLasting } from './messages.js';
import { sitePath } from './site.js';
import { closeAudio } from './sound.js';
import { callOff, kNaming, pending, stakeNow, stakeScore, unlessAtStake, whatIsLost } from './stake.js';
import { stopStorage } from './storage.js';
import { stopWaiting } from './waiting.js';

// As the program holds its game directory, the page holds the game for
// its life (a Web Lock, one for each copy of the page, as the store is):
// two tabs would each read the best score at one moment and write it at
// another, and so lose one. The lock is taken before the store is
// loaded, so that no tab plays on a copy older than the store. A second
// tab offers to play there instead; asked, it first asks the tab that has
// the game what that would lose (a game in play, a best score whose name
// is not yet kept), and if anything says so and lets the player choose to
// take it now or once the other tab's game is over. The first tab then
// stops for good, writing nothing more, and the second loads the store
// afresh. Without Web Locks (older browsers, a page not served securely)
// the page plays as it always did.
const kGameLock = `quandelmorix-game ${sitePath}`;
const channel = (name) => (window.BroadcastChannel ? new BroadcastChannel(name) : null);
const tabs = channel(`quandelmorix ${sitePath}`);
// The lock and the channel of the pages before this one, one for a
// whole origin: held while their store is adopted (adoptSharedStore).
const kSharedLock = 'quandelmorix-game';
let sharedTabs = null;
// Runs `action` holding the lock of the pages before this one, with their
// channel open, and resolves once its promise has; until the lock is held
// this tab offers to play here.
export async function underSharedLock(action) {
  if (!navigator.locks) {
    await action();
    return;
  }
  sharedTabs = channel('quandelmorix');
  const release = await claim(kSharedLock, sharedTabs, false);
  try {
    await action();
  } finally {
    release();
    sharedTabs.close();
    sharedTabs = null;
  }
}
// How long a tab waits for the one that has the game to say what it
// would lose (a page before this one never says), and to say that it
// has stopped.
const kAnswerMs = 500;
const kStoppedMs = 1500;
// Asks for the lock `name`: resolves, once it is held, to a function that
// lets it go; to null when it is not held (`ifAvailable`, or the ask
// called off by its `signal`). Held too where the browser will not say.
function takeGame(name, options) {
  return new Promise((resolve) => {
    let held = false;
    try {
      navigator.locks.request(name, options, (lock) => {
        if (lock === null) {
          resolve(null);
          return undefined;
        }
        held = true;
        // Held until let go, the page goes, or another tab takes it.
        return new Promise((release) => resolve(release));
      }).catch(() => {
        if (held) handOver();
        else resolve(options.signal && options.signal.aborted ? null : () => {});
      });
    } catch (e) {
      resolve(() => {});
    }
  });
}
// The first message on `on` that `test` takes, or null after `ms`
// milliseconds (undefined: never) or once `signal` is aborted.
function heard(on, test, ms, signal) {
  return new Promise((resolve) => {
    let timer = 0;
    const listen = (e) => { if (test(e.data)) finish(e.data); };
    const finish = (message) => {
      clearTimeout(timer);
      if (on) on.removeEventListener('message', listen);
      if (signal) signal.removeEventListener('abort', calledOff);
      resolve(message);
    };
    const calledOff = () => finish(null);
    if (on) on.addEventListener('message', listen);
    if (signal) signal.addEventListener('abort', calledOff);
    if (ms !== undefined) timer = setTimeout(calledOff, ms);
  });
}
const isObject = (m) => m !== null && typeof m === 'object';
// Another tab took the game: this program never resumes, and nothing
// more is written.
function handOver() {
  if (stopped) return;
  stopForGood();
  stopStorage();
  stopWaiting();
  dropKeys();
  callOff(false);
  closeAudio();
  sayLasting('tabs', 'The game is now played in another tab; this one has stopped.');
  showKeys();
  // The transactions this tab started are the store's before the next
  // tab reads it.
  for (const on of [tabs, sharedTabs]) if (on) on.postMessage('stopped');
}
// Resolves once this tab holds the game.
export async function claimGame() {
  if (!navigator.locks) return;
  await claim(kGameLock, tabs, true);
  answerOtherTabs();
}
// Resolves, once this tab holds the lock `name`, to its release; until
// then it offers to play here. `asks`: the tab that has it is asked
// first what that would lose, on `on`.
async function claim(name, on, asks) {
  const free = await takeGame(name, { ifAvailable: true });
  return free || new Promise((resolve) => offerToPlayHere(name, on, asks, resolve));
}
function offerToPlayHere(name, on, asks, resolve) {
  const take = async () => {
    hint.textContent = 'Starting the game';
    // The lock taken, and the other tab stopped (its word, or a while).
    const answered = heard(on, (m) => m === 'stopped', kStoppedMs);
    const release = await takeGame(name, { steal: true });
    await answered;
    resolve(release);
  };
  const offer = () => {
    sayLasting('tabs', 'The game is open in another tab.', [{ label: 'Play here instead', action: playHere }]);
    // Not "Starting the game": it waits for the player's answer.
    hint.textContent = 'The game is open in another tab';
  };
  const playHere = async () => {
    clearLasting('tabs');
    hint.textContent = 'Starting the game';
    const free = await takeGame(name, { ifAvailable: true });
    if (free) {
      resolve(free);
      return;
    }
    // No answer (a page before this one, a tab the browser froze): as
    // if nothing were at stake.
    const answering = asks && on ? heard(on, (m) => isObject(m) && typeof m.stake === 'number', kAnswerMs) : null;
    if (answering) on.postMessage({ ask: 'stake' });
    const answer = await answering;
    if (!answer || answer.stake === 0) {
      take();
      return;
    }
    const naming = answer.stake === kNaming;
    sayLasting('tabs', `Playing here would lose ${whatIsLost(answer.stake, String(answer.score), "the other tab's")}.`, [
      { label: naming ? 'Play here now, losing it' : 'Play here now', action: () => { clearLasting('tabs'); take(); } },
      { label: naming ? 'Once it is kept' : 'After that game', action: () => waitForTheOtherTab(name, on, take, offer, resolve) },
      { label: 'Cancel', action: offer }]);
    hint.textContent = 'The game is open in another tab';
  };
  offer();
}
// The other tab hands the game over once nothing is at stake there: it
// says so ("free"), and the game is taken from it; or it lets the game go
// (closed). Its player may refuse.
function waitForTheOtherTab(name, on, take, offer, resolve) {
  const calledOff = new AbortController();
  let settled = false;
  const settle = (then) => {
    if (settled) return false;
    settled = true;
    calledOff.abort();
    clearLasting('tabs');
    then();
    return true;
  };
  takeGame(name, { signal: calledOff.signal }).then((release) => {
    if (release && !settle(() => resolve(release))) release();
  });
  heard(on, (m) => isObject(m) && (m.free === true || m.refused === true), undefined, calledOff.signal).then((m) => {
    if (m) settle(m.free ? take : offer);
  });
  on.postMessage({ ask: 'later' });
  sayLasting('tabs', "The game comes here once the other tab's game is over.", [
    { label: 'Play here now', action: () => settle(take) },
    { label: 'Cancel', action: () => settle(() => { on.postMessage({ ask: 'never mind' }); offer(); }) }]);
}
// The tab that has the game answers the others: what it would lose, and
// (asked to) hands the game over once that is kept, saying so.
function answerOtherTabs() {
  if (!tabs) return;
  tabs.addEventListener('message', (e) => {
    const m = e.data;
    if (stopped || !isObject(m)) return;
    if (m.ask === 'stake') {
      tabs.postMessage({ stake: stakeNow(), score: stakeScore });
    } else if (m.ask === 'later') {
      unlessAtStake({ doing: 'Playing in the other tab', waits: true, fromOtherTab: true,
        go: () => tabs.postMessage({ free: true }), cancelled: () => tabs.postMessage({ refused: true }) });
    } else if (m.ask === 'never mind' && pending && pending.fromOtherTab) {
      callOff(false);
    }
  });
}
