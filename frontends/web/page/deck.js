// The deck: the buttons and the seek bar that steer a replay, as the
// program says the replay stands; and the line above the screen that says
// what a link's recording proves.
import { $, deckBar } from './elements.js';
import { gesture, showKeys } from './keys.js';
import { ended, stopped } from './life.js';
import { resized } from './screen.js';
import { wake } from './waiting.js';

// A link's replay (or that of a recording opened here) is steered by the
// buttons below the screen and by the player's keys, which the program
// takes for the replay until it is taken over or runs out. The program
// says how the replay stands (deck(), from qx_page_deck) when that
// changes, and its position a few times a second.
// The program's numbers for the deck's commands (web_main.cpp's kCommands).
const kSteer = ['PauseOrGo', 'Slower', 'Faster', 'Back5', 'Forward5', 'Back30', 'Forward30', 'ToStart', 'ToEnd',
  'FrameBack', 'FrameForward', 'TakeOver'];
const seekBar = $('deck-seek');
const deckTime = $('deck-time');
const deckSpeed = $('deck-speed');
const pauseButton = $('deck-pause');
const steerButtons = Array.from(deckBar.querySelectorAll('button[data-steer]'));
export let deckState = null;
let dragging = false;  // the player holds the seek bar: the program does not move it
const steering = () => deckState !== null && deckState.mode !== 'live' && !ended && !stopped;
// m:ss of the program's time.
function playTime(seconds) {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}
function speedText(speed) {
  if (speed === 0) return 'fastest';
  if (speed === 0.25) return '1/4x';
  if (speed === 0.5) return '1/2x';
  return `${speed}x`;
}
function showPlayTime(position) {
  const length = deckState.length;
  if (deckState.mode === 'measuring' || length < 0) {
    deckTime.textContent = 'measuring';
    seekBar.setAttribute('aria-valuetext', 'measuring the replay');
    return;
  }
  deckTime.textContent = `${playTime(position)} / ${playTime(length)}`;
  seekBar.setAttribute('aria-valuetext', `${playTime(position)} of ${playTime(length)}`);
}
export function hideDeck() {
  if (deckBar.hidden) return;
  if (deckBar.contains(document.activeElement)) document.activeElement.blur();
  deckBar.hidden = true;
  resized();
  showKeys();
}
export function deck(mode, position, length, speed) {
  deckState = { mode, position, length, speed };
  if (!steering()) {
    hideDeck();
    return;
  }
  const wasHidden = deckBar.hidden;
  deckBar.hidden = false;
  if (wasHidden) resized();
  const paused = mode === 'paused' || mode === 'end';
  // Nothing but a look at it while the program learns the replay's length.
  for (const button of steerButtons) {
    const frameStep = button.dataset.steer === 'FrameBack' || button.dataset.steer === 'FrameForward';
    button.disabled = mode === 'measuring' || (frameStep && !paused) ||
      (button.dataset.steer === 'FrameForward' && mode === 'end');
  }
  pauseButton.textContent = paused ? 'Go on' : 'Pause';
  pauseButton.setAttribute('aria-pressed', String(paused));
  deckSpeed.textContent = speedText(speed);
  seekBar.disabled = mode === 'measuring' || length < 0;
  if (length >= 0) seekBar.max = String(length);
  if (!dragging) seekBar.value = String(position);
  showPlayTime(dragging ? Number(seekBar.value) : position);
  if (wasHidden) showKeys();
  wake();
}
function steer(command) {
  if (!steering()) return;
  Module._qx_steer(kSteer.indexOf(command));
  wake();
}
for (const button of steerButtons) {
  button.addEventListener('click', () => {
    gesture();
    steer(button.dataset.steer);
  });
}
// The bar is followed as it is dragged; the seek is made where it is let go.
seekBar.addEventListener('input', () => {
  dragging = true;
  if (deckState) showPlayTime(Number(seekBar.value));
});
seekBar.addEventListener('change', () => {
  dragging = false;
  if (!steering()) return;
  // The bar's steps stop short of the replay's length: a bar let go at
  // its end is the end, where the replay stands paused, as End leaves it.
  const value = Number(seekBar.value);
  if (value + Number(seekBar.step) > Number(seekBar.max)) {
    steer('ToEnd');
    return;
  }
  Module._qx_seek_to(value);
  wake();
});
// The one line above the screen: what the link's recording proves.
const resultLine = $('result');
export let resultSaid = null;
export function result(line) {
  resultSaid = line;
  resultLine.textContent = line;
  resultLine.hidden = line === '';
  resized();
}
