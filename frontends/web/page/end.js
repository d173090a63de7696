// The end: what the page does once the program has ended; and where the
// program's files are, for the best score the page's tests read.
import { hideDeck } from './deck.js';
import { showKeys } from './keys.js';
import { ended, programEnded } from './life.js';
import { forgetLink } from './links.js';
import { keepPassing, sayLasting } from './messages.js';
import { fitEnded } from './screen.js';
import { goOn, pending, resetButton } from './stake.js';
import { kGameDirectory, storage } from './storage.js';

// Where the program's files are: the stored game directory, or a
// replay's own in memory; and where they are copied at the end.
export let filesDirectory = kGameDirectory;
let endFilesDirectory = null;
export function files(directory, endDirectory) {
  filesDirectory = directory;
  endFilesDirectory = endDirectory;
}
// The best-score file's bytes as the run has them (after its end, as it
// ended with them), or null when there is none.
export function bestScore() {
  const from = ended && endFilesDirectory ? endFilesDirectory : filesDirectory;
  try {
    return Array.from(Module.FS.readFile(`${from}/TazelDat.tzl`));
  } catch (e) {
    return null;
  }
}

// The program has ended (QX.ended); `storedFile` when a stored file ended
// it, which resetting the storage mends.
export function end(status, line, storedFile) {
  programEnded(status, line);
  hideDeck();
  forgetLink();
  // Nothing is at stake any more.
  if (pending && pending.waiting) goOn();
  keepPassing(line);
  const buttons = [{ label: 'Play again', action: () => location.reload() }];
  if (storedFile && storage !== 'stopped') buttons.push(resetButton);
  sayLasting('end', line ? `The game has ended: ${line}` : 'The game has ended. Reload the page to play again.',
    buttons);
  fitEnded();
  showKeys();
}
