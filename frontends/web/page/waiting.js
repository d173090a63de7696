// Waiting: the program's sleeps, each until a moment on the page's clock,
// ended early by a key or anything else that wakes the program.
import { stopped } from './life.js';

// The program sleeps until a moment on the page's clock (performance.now).
// A timer counts whole milliseconds and fires at its time or a little
// after: rounded up, every wake-up would come up to a millisecond late, by
// a different amount each frame. Where rounding up would be late by more
// than kLateMs, a frame's deadline (`precise`) gets a timer a millisecond
// shorter, and the rest, less than a millisecond, passes here on the clock.
// Waits for input only (a key ends them) take the timer as it comes.
const kLateMs = 0.5;
let waitTimer = 0;
let waitDue = 0;
let waitPrecise = false;
let waitResolve = null;
// Ends the sleep under way, if any.
let waker = null;
function waitEnd() {
  clearTimeout(waitTimer);
  waitTimer = 0;
  waker = null;
  const resolve = waitResolve;
  waitResolve = null;
  if (resolve) resolve();
}
// `first`: every wait gives the browser its thread, however short.
function waitOn(first) {
  waitTimer = 0;
  const left = waitDue - performance.now();
  if (first === true || left > 1 - kLateMs || (!waitPrecise && left > 0)) {
    let ms = Math.max(Math.ceil(left), 0);
    if (waitPrecise && ms > 0 && ms - left > kLateMs) ms -= 1;
    waitTimer = setTimeout(waitOn, Math.min(ms, 0x7fffffff));
    return;
  }
  while (performance.now() < waitDue) { /* at most 1 - kLateMs */ }
  waitEnd();
}
export function wait(due, precise) {
  return new Promise((resolve) => {
    // A tab that handed the game over never resumes its program.
    if (stopped) return;
    waitResolve = resolve;
    waitDue = due;
    waitPrecise = precise;
    waker = waitEnd;
    waitOn(true);
  });
}
// Something the program is to see has happened: a sleeping program wakes.
export function wake() {
  if (waker) waker();
}
// The tab has stopped: its program sleeps for ever.
export function stopWaiting() {
  clearTimeout(waitTimer);
  waker = null;
}
