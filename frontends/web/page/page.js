// The page around the game: it starts the program (the emscripten program,
// quandelmorix.js) once its files are ready, and wires the page's parts to
// it. The parts are the modules beside this one (the keyboard queue, the
// canvas, the sound, the storage of the game directory, recordings and
// links, ...); tools/web bundles them with this one into the site's one
// page.js. The program calls in through `QX` (see
// frontends/web/page_calls.h), a constant of the page's global scope that
// the bundle's wrapper declares and this module fills in.
//
// The parts import each other one way: no two, directly or through
// others, import each other, so each runs its top level after those it
// imports. Where a lower part needs a higher one, this module hands it
// that at start-up (the store's load is handed the lock of the pages
// before this one and the player's reset).
import { deck, deckState, result, resultSaid } from './deck.js';
import { hint } from './elements.js';
import { bestScore, end, files, filesDirectory } from './end.js';
import { fetchProgram } from './fetching.js';
import { nextKey, showKeys, updateHint } from './keys.js';
import { ended, loaded, programStarted, started } from './life.js';
import { forgetLink, gameLink, kHandedOver, kLinkRecording, linkRecording, recording } from './links.js';
import { sayLasting, sayPassing } from './messages.js';
import { keepForOffline } from './offline.js';
import { firstPicture, frames, gl, present, presentScreen, viewport } from './screen.js';
import { audioBacklog, audioPush, audioRate, replaying, tone, tones } from './sound.js';
import { resetButton, stakeChanged } from './stake.js';
import { guardStorage, kGameDirectory, loadStore, persist, syncs } from './storage.js';
import { claimGame, underSharedLock } from './tabs.js';
import { wait } from './waiting.js';

// Every line the program writes reaches the player: its own (which begin
// with its name) and any other, such as a replay's refusal.
function programLine(line) {
  console.warn(line);
  const own = /^quandelmorix: (.*)$/.exec(line);
  const text = own ? own[1] : line;
  if (text === kHandedOver) forgetLink();
  if (ended) sayLasting(`program: ${text}`, text);
  else sayPassing(text);
}
window.Module = {
  print: programLine,
  printErr: programLine,
  preRun: [() => {
    Module.FS.mkdir('/run');
    const text = linkRecording();
    if (text !== null) Module.FS.writeFile(kLinkRecording, text);
    Module.FS.mkdir(kGameDirectory);
    guardStorage();
    Module.addRunDependency('quandelmorix-storage');
    claimGame().then(() => loadStore(underSharedLock, resetButton))
      .then(() => Module.removeRunDependency('quandelmorix-storage'));
  }],
  onAbort: (what) => {
    loaded();
    hint.hidden = true;
    sayLasting('abort', `The game stopped (${what}); reload the page to try again.`,
      [{ label: 'Reload', action: () => location.reload() }]);
  },
  onRuntimeInitialized: () => {
    programStarted();
    hint.textContent = 'Click or press a key to start';
    updateHint();
    Module.callMain([]);
  },
};

// The program's two files are fetched here, so that the page can say how
// far it has come; the program then starts from them.
async function load() {
  try {
    const [script, wasm] = await fetchProgram();
    keepForOffline();
    hint.textContent = 'Starting the game';
    Module.wasmBinary = wasm;
    const element = document.createElement('script');
    element.src = URL.createObjectURL(new Blob([script], { type: 'text/javascript' }));
    element.onload = () => URL.revokeObjectURL(element.src);
    document.body.append(element);
  } catch (e) {
    loaded();
    hint.hidden = true;
    sayLasting('load', `The game could not be loaded (${e.message}); reload the page to try again.`,
      [{ label: 'Reload', action: () => location.reload() }]);
  }
}
showKeys();
if (location.protocol === 'file:') {
  loaded();
  hint.hidden = true;
  sayLasting('file', 'This page must be served over HTTP (for example by ./tools/web); a browser does not run it from a file.');
} else {
  load();
}

// What tests and players' tools may ask of the page.
window.quandelmorix = {
  recording,
  link: gameLink,
  tones: () => tones.slice(),
  frames: () => frames.slice(),
  firstPicture: () => firstPicture,
  renderer: () => (gl ? 'webgl' : '2d'),
  ended: () => ended,
  started: () => started,
  persisted: () => syncs,
  filesDirectory: () => filesDirectory,
  bestScore,
  deck: () => deckState,
  result: () => resultSaid,
};

Object.assign(QX, { wait, nextKey, viewport, present, presentScreen, scales: () => gl !== null, audioRate, audioBacklog,
  audioPush, tone, persist, directoryReady: () => persist(false), notice: (line) => sayLasting(`program: ${line}`, line),
  replaying, files, ended: end, result, deck, stake: stakeChanged, linkRefused: forgetLink });
