// Fetching the program: its two files, quandelmorix.js and .wasm, fetched
// by the page itself, so that the line over the screen can say how far
// they have come; each bounded, and given up when nothing comes.
import { hint } from './elements.js';

const kMaxProgramBytes = 64 * 1024 * 1024;
const kStallMs = 60000;
async function fetchProgress(name, counts, index, said) {
  const abort = new AbortController();
  let stall = setTimeout(() => abort.abort(), kStallMs);
  try {
    const response = await fetch(name, { signal: abort.signal });
    if (!response.ok) throw new Error(`${name}: ${response.status} ${response.statusText}`.trim());
    // A compressed answer's length is not that of what it holds.
    counts.total[index] = response.headers.get('Content-Encoding') ? 0
      : Number(response.headers.get('Content-Length')) || 0;
    said();
    const reader = response.body.getReader();
    const chunks = [];
    let length = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      clearTimeout(stall);
      stall = setTimeout(() => abort.abort(), kStallMs);
      length += value.length;
      if (length > kMaxProgramBytes) throw new Error(`${name} is larger than ${kMaxProgramBytes} bytes`);
      chunks.push(value);
      counts.got[index] = length;
      said();
    }
    const bytes = new Uint8Array(length);
    let at = 0;
    for (const chunk of chunks) {
      bytes.set(chunk, at);
      at += chunk.length;
    }
    return bytes;
  } catch (e) {
    throw abort.signal.aborted ? new Error(`${name}: nothing came for ${kStallMs / 1000} seconds`) : e;
  } finally {
    clearTimeout(stall);
  }
}
// Resolves to the program's script and its wasm, as bytes.
export function fetchProgram() {
  const counts = { got: [0, 0], total: [null, null] };
  const kb = (n) => Math.round(n / 1024);
  const said = () => {
    const got = counts.got[0] + counts.got[1];
    // The whole only once both lengths are known (and true).
    const total = counts.total[0] && counts.total[1] ? counts.total[0] + counts.total[1] : 0;
    if (total >= got && total > 0) hint.textContent = `Loading the game: ${kb(got)} of ${kb(total)} KB`;
    else hint.textContent = got > 0 ? `Loading the game: ${kb(got)} KB` : 'Loading the game';
  };
  said();
  return Promise.all([fetchProgress('quandelmorix.js', counts, 0, said),
    fetchProgress('quandelmorix.wasm', counts, 1, said)]);
}
