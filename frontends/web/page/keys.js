// Keys: the keyboard's, the touch strip's and a virtual keyboard's events
// for the program, queued until it looks, and which of the game and the
// page's own controls has the keys; and fullscreen, by Alt+Enter or the
// bar's button.
import { $, deckBar, hint, lines, stage } from './elements.js';
import { ended, loading, stopped } from './life.js';
import { showNotice } from './messages.js';
import { pictured } from './screen.js';
import { startAudio } from './sound.js';
import { wake } from './waiting.js';

// Events wait here until the program looks; a sleeping program is woken.
// Nothing is kept before the program shows its first picture: a key
// pressed while the page loads would skip the title picture unseen.
const keys = [];
const kMaxQueuedKeys = 256;
function queueKey(event) {
  if (!pictured || stopped) return;
  if (keys.length < kMaxQueuedKeys) keys.push(event);
  wake();
}
// The next event for the program (QX.nextKey), or undefined.
export const nextKey = () => keys.shift();
// The tab has stopped: nothing waits for a program that never resumes.
export function dropKeys() {
  keys.length = 0;
}
function keyDown(code, key, shift, capsLock) { queueKey({ kind: 1, code, key, shift, capsLock }); }
function keyUp(code) { queueKey({ kind: 2, code }); }
function releaseAll() { queueKey({ kind: 3 }); }
function typeText(text) {
  for (const c of text) {
    keyDown('', c, false);
    keyUp('');
  }
}

// A key, click or tap of the player's: the browser lets the sound start.
export function gesture() {
  startAudio();
  if (!loading) hint.hidden = true;
}

// The page's own controls (the lines' buttons and the bar) take the keys
// only when asked: Tab, Space and Enter are the game's. Esc, which the
// game reads nowhere but where any key will do, hands the keys to the
// controls; Esc again, or a click or tap on the screen, gives them back.
const bar = $('bar');
const keysState = $('keys');
let controlsHaveKeys = false;
const inControls = (element) => element instanceof Node &&
  (bar.contains(element) || lines.contains(element) || deckBar.contains(element));
export function showKeys() {
  if (stopped || ended) {
    keysState.classList.remove('game', 'controls');
    keysState.textContent = stopped ? 'Keys: the page (the game is in another tab)' : 'Keys: the page (the game has ended)';
    return;
  }
  const game = !controlsHaveKeys && document.hasFocus();
  keysState.classList.toggle('game', game);
  keysState.classList.toggle('controls', controlsHaveKeys);
  // While a replay is steered the program takes the keys for it.
  const what = deckBar.hidden ? 'the game' : 'the replay';
  keysState.textContent = controlsHaveKeys ? `Keys: the buttons (Esc: ${what})`
    : game ? `Keys: ${what} (Esc: the buttons)` : `Keys: not ${what} (click the screen)`;
}
function controlsTakeKeys() {
  // The control clicked last, or the first one shown.
  const first = inControls(document.activeElement) ? document.activeElement
    : Array.from(lines.querySelectorAll('button')).concat(Array.from(deckBar.querySelectorAll('button, input')),
      Array.from(bar.querySelectorAll('button, input'))).find((e) => e.offsetParent !== null && !e.disabled);
  if (!first) return;
  releaseAll();
  controlsHaveKeys = true;
  first.focus();
  showKeys();
}
function gameTakesKeys() {
  if (!controlsHaveKeys) return;
  controlsHaveKeys = false;
  if (inControls(document.activeElement)) document.activeElement.blur();
  showKeys();
}
// Focus that leaves the controls within the page gives the game its keys.
document.addEventListener('focusin', (e) => { if (!inControls(e.target)) gameTakesKeys(); });
for (const area of [lines, bar, deckBar]) {
  area.addEventListener('focusout', (e) => { if (e.relatedTarget && !inControls(e.relatedTarget)) gameTakesKeys(); });
}

const isModifier = (code) => /^(Shift|Control|Alt|Meta)(Left|Right)$/.test(code);
document.addEventListener('keydown', (e) => {
  gesture();
  if (e.altKey && (e.code === 'Enter' || e.code === 'NumpadEnter')) {
    e.preventDefault();
    if (!e.repeat) toggleFullscreen();
    return;
  }
  // Once the game has ended, or gone to another tab, nothing here reads
  // keys: Tab, Space and Enter work the page as on any other.
  if (stopped || ended) return;
  // In fullscreen the controls are hidden, and Esc is the browser's.
  if (e.code === 'Escape' && !document.fullscreenElement) {
    e.preventDefault();
    if (e.repeat) return;
    if (controlsHaveKeys) gameTakesKeys();
    else controlsTakeKeys();
    return;
  }
  if (controlsHaveKeys) {
    if (inControls(document.activeElement)) return;
    // The control that had the focus has gone (its line with it).
    gameTakesKeys();
  }
  // A modifier pressed ends the repeat of the key held, as on the PC, Ctrl
  // and the logo key too. The browser's shortcuts stay the browser's;
  // AltGr types characters.
  const command = (e.ctrlKey || e.metaKey) && !e.getModifierState('AltGraph');
  if (command && !isModifier(e.code)) return;
  // A composing keyboard's keys come as text on the typing field instead.
  if (e.isComposing || e.key === 'Unidentified' || e.key === 'Process') return;
  // Every other key is the game's (any key answers "press any key"), but
  // the function keys keep the browser's jobs too.
  if (!/^F\d+$/.test(e.code) && !command) e.preventDefault();
  // Our own repeat is the PC's; the browser's is ignored.
  if (e.repeat) return;
  keyDown(e.code, e.key, e.shiftKey, e.getModifierState('CapsLock'));
});
document.addEventListener('keyup', (e) => keyUp(e.code));
window.addEventListener('blur', () => { releaseAll(); updateHint(); showKeys(); });
window.addEventListener('focus', () => { updateHint(); showKeys(); });
document.addEventListener('visibilitychange', () => { if (document.hidden) releaseAll(); });
document.addEventListener('pointerdown', gesture);
export function updateHint() { if (!loading) hint.hidden = document.hasFocus(); }

// A tap on the screen answers "press any key": it types Esc, the key the
// game reads nowhere else, so that a tap in play, in the menu or in the
// name entry does nothing. A click gives the game the keys, and no more.
stage.addEventListener('pointerdown', (e) => {
  gameTakesKeys();
  if (e.pointerType !== 'touch' && e.pointerType !== 'pen') return;
  keyDown('Escape', 'Escape', false);
  keyUp('Escape');
});

// The strip of keys for touch screens. Its keys are for fingers: the
// keyboard's Tab passes them by.
const touch = $('touch');
const typing = $('typing');
for (const control of touch.querySelectorAll('button, input')) control.tabIndex = -1;
// The page is laid out for it (page.css): on a phone held upright the
// keys have the room below the screen.
function showTouch() {
  touch.hidden = false;
  document.documentElement.classList.add('touching');
}
if (window.matchMedia && window.matchMedia('(pointer: coarse)').matches) showTouch();
window.addEventListener('touchstart', () => { if (touch.hidden) { showTouch(); wake(); } },
  { once: true, passive: true });
for (const button of touch.querySelectorAll('button[data-code]')) {
  const code = button.dataset.code;
  button.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    gesture();
    button.setPointerCapture(e.pointerId);
    keyDown(code, button.dataset.key, false);
  });
  const up = () => keyUp(code);
  button.addEventListener('pointerup', up);
  button.addEventListener('pointercancel', up);
}
$('type').addEventListener('click', () => { gesture(); typing.focus(); });
// What a virtual keyboard typed. A composing keyboard (an IME, as most on
// phones are) shows each step of a word; only the text it commits, at
// the composition's end, is typed.
let composing = false;
typing.addEventListener('compositionstart', () => { composing = true; });
typing.addEventListener('compositionend', (e) => {
  composing = false;
  typeText(e.data || '');
  typing.value = '';
});
typing.addEventListener('input', (e) => {
  if (composing || e.isComposing || e.inputType === 'insertCompositionText') return;
  if (e.inputType === 'deleteContentBackward') {
    keyDown('Backspace', 'Backspace', false);
    keyUp('Backspace');
  } else if (e.data) {
    typeText(e.data);
  }
  typing.value = '';
});

// Fullscreen. A refusal is said in a line (messages.js), and the lines
// move the stage, so messages.js imports the screen: it is here, not in
// screen.js.
function toggleFullscreen() {
  if (document.fullscreenElement) {
    document.exitFullscreen().catch(() => {});
  } else if (document.documentElement.requestFullscreen) {
    document.documentElement.requestFullscreen().catch(() => showNotice('This browser refused fullscreen.'));
  }
}
$('fullscreen').addEventListener('click', toggleFullscreen);
