// Where the page stands in its life: the program loading, started, ended,
// or stopped for good because another tab took the game. Each is set in
// one place and read by every part that behaves otherwise once it is so.
export let loading = true;
export let started = false;
// How the program ended ({ status, line }), once it has.
export let ended = null;
// Another tab has the game: this tab's program never resumes.
export let stopped = false;
export function loaded() {
  loading = false;
}
export function programStarted() {
  started = true;
  loading = false;
}
export function programEnded(status, line) {
  ended = { status, line };
}
export function stopForGood() {
  stopped = true;
}
