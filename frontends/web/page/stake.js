// What going would lose: the steps that end the program, each taken at
// once, asked about first, or held until what is at stake is kept; the
// player's reset of the storage is one.
import { ended, started, stopped } from './life.js';
import { clearLasting, sayLasting } from './messages.js';
import { resetStorage, whenStored } from './storage.js';

// A reload, another replay or the game taken to another tab ends the
// program: a game in play is lost, and so is a new best score until its
// record is on the disk and in the store. The program says what is at
// stake as it changes (QX.stake) and when asked (qx_stake). Such a step is
// taken at once when nothing is; otherwise one line says plainly what it
// would lose and asks, or waits until that is kept (the update's reload,
// which never loses a name being typed).
export const kNaming = 2;
export let stakeScore = '';
// The step asked about or waiting: { doing ("Reloading the page"), now
// (its button, "Reload now"), go, cancelled (or none), keepsName (waits
// at a name entry), waits (always waits), fromOtherTab, waiting }.
export let pending = null;
export function stakeNow() {
  return started && !ended && !stopped && Module._qx_stake ? Module._qx_stake() : 0;
}
export function whatIsLost(stake, score, whose) {
  return stake === kNaming ? `${whose} new best score (${score}), whose name is not yet entered and kept`
    : `${whose} game in play`;
}
export function unlessAtStake(step) {
  callOff(true);
  const stake = stakeNow();
  if (stake === 0) {
    step.go();
    return;
  }
  if (step.waits || (stake === kNaming && step.keepsName)) {
    waitFor(step, stake);
    return;
  }
  const naming = stake === kNaming;
  pending = step;
  sayLasting('stake', `${step.doing} would lose ${whatIsLost(stake, stakeScore, 'the')}.`, [
    { label: naming ? `${step.now}, losing it` : step.now, action: () => { callOff(false); step.go(); } },
    { label: naming ? 'Once it is kept' : 'After this game', action: () => waitFor(step, stakeNow()) },
    { label: 'Cancel', action: () => callOff(true) }]);
}
function waitFor(step, stake) {
  pending = step;
  step.waiting = true;
  if (stake === 0) {
    goOn();
    return;
  }
  const until = stake === kNaming ? `the name of the new best score (${stakeScore}) is entered and kept`
    : 'this game is over';
  sayLasting('stake', `${step.doing} waits until ${until}.`, [{ label: 'Cancel', action: () => callOff(true) }]);
}
// The step waiting goes on, once what is being stored is stored.
export function goOn() {
  const step = pending;
  pending = null;
  clearLasting('stake');
  whenStored(step.go);
}
// The step asked about or waiting is not taken; `said` to whoever asked.
export function callOff(said) {
  const step = pending;
  if (!step) return;
  pending = null;
  clearLasting('stake');
  if (said && step.cancelled) step.cancelled();
}
// The program's word (QX.stake).
export function stakeChanged(stake, score) {
  // The game's own text of it has a blank before a number of no sign.
  if (stake === kNaming) stakeScore = score.trim();
  if (pending && pending.waiting) {
    if (stake === 0) goOn();
    else waitFor(pending, stake);
  }
}
// The button of a line that offers the player's reset (storage.js's
// resetStorage): the reset, too, ends the program.
export const resetButton = { label: "Reset the game's storage and start again",
  action: () => unlessAtStake({ doing: "Resetting the game's storage", now: 'Reset now', go: resetStorage }) };
