// Recordings and links: the game's recording downloaded or copied as a
// link to replay it; a link's recording, and a recording file opened or
// dropped onto the page, replayed.
import { $ } from './elements.js';
import { stopped } from './life.js';
import { clearLasting, sayLasting, sayPassing } from './messages.js';
import { unlessAtStake } from './stake.js';
import { stamp, whenStored } from './storage.js';

const kRecording = '/run/recording.rec';
export const kLinkRecording = '/run/link.rec';
// The longest address browsers open: Chromium refuses a longer one
// outright (url::kMaxURLChars), so a longer link is neither made nor
// taken.
const kMaxLinkChars = 2 * 1024 * 1024;
// The line the program says when a replay runs out and the player's keys
// take over (frontends/common/recording_layer.cpp).
export const kHandedOver = 'the recording has ended; the keyboard is live';
export function recording() {
  try {
    return Module.FS.readFile(kRecording, { encoding: 'utf8' });
  } catch (e) {
    return '';
  }
}
function base64url(text) {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}
function fromBase64url(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) return null;
  try {
    const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch (e) {
    return null;
  }
}
export function gameLink() {
  return `${location.origin}${location.pathname}#replay=${base64url(recording())}`;
}
function download() {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([recording()], { type: 'text/plain' }));
  a.download = `quandelmorix-${stamp()}.rec`;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}
$('download').addEventListener('click', download);
$('link').addEventListener('click', async () => {
  const link = gameLink();
  if (link.length > kMaxLinkChars) {
    // The game only grows: this stays true.
    sayLasting('copy', `This game is too long for a link (${link.length} characters; browsers open at most ` +
      `${kMaxLinkChars}): download its recording instead.`, [{ label: 'Download recording', action: download }]);
    return;
  }
  try {
    await navigator.clipboard.writeText(link);
    sayPassing('The link to this game is copied.');
  } catch (e) {
    window.prompt('The link to this game:', link);
  }
});
const tooLong = `The link is longer than browsers open (${kMaxLinkChars} characters)`;
// The recording a link carries, or null; a link that does not fit is said.
export function linkRecording() {
  const match = /^#replay=(.*)$/.exec(location.hash);
  if (!match) return null;
  // A link refused is said once: a reload does not say it again.
  if (location.href.length > kMaxLinkChars) {
    sayLasting('link', `${tooLong}; the game starts as usual.`);
    forgetLink();
    return null;
  }
  const text = fromBase64url(match[1]);
  if (text === null) {
    sayLasting('link', "The link's recording is not base64url-encoded UTF-8 text; the game starts as usual.");
    forgetLink();
    return null;
  }
  return text;
}
// Once the link's game is over or handed over, the address no longer
// holds it: a reload then starts the player's own game.
export function forgetLink() {
  if (/^#replay=/.test(location.hash)) history.replaceState(history.state, '', location.pathname + location.search);
}
// A link pasted into this tab changes only the address's hash: the page
// starts afresh with it (the program runs once a page), once what is
// being stored is stored.
const reloadWhenStored = () => whenStored(() => location.reload());
window.addEventListener('hashchange', (e) => {
  if (!/^#replay=/.test(location.hash)) return;
  if (location.href.length > kMaxLinkChars) {
    forgetLink();
    sayLasting('link', `${tooLong}; this game goes on.`);
    return;
  }
  // Not taken: the address is as it was.
  unlessAtStake({ doing: 'Replaying the pasted link', now: 'Replay it now', go: reloadWhenStored,
    cancelled: () => { if (location.href === e.newURL) history.replaceState(history.state, '', e.oldURL); } });
});

// A recording file dropped onto the page, or picked with the button,
// replays as a link would: it becomes this page's #replay= address, and
// the page starts afresh with it. So it is bounded as links are.
const base = () => `${location.origin}${location.pathname}${location.search}#replay=`;
// The most bytes a link of this page holds (base64url: 4 characters for 3).
const mostRecordingBytes = () => Math.floor((kMaxLinkChars - base().length) / 4) * 3;
async function openRecording(files) {
  if (stopped) return;
  if (files.length !== 1) {
    sayLasting('open', `${files.length} files were given; the page replays one recording at a time.`);
    return;
  }
  const file = files[0];
  const most = mostRecordingBytes();
  if (file.size > most) {
    sayLasting('open', `${file.name} is too large to replay here (${file.size} bytes; a link holds at most ` +
      `${most}); this game goes on.`);
    return;
  }
  let text = null;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(await file.arrayBuffer());
  } catch (e) {
    sayLasting('open', `${file.name} is not ${e.name === 'TypeError' ? 'UTF-8 text' : 'readable'}` +
      '; this game goes on.');
    return;
  }
  clearLasting('open');
  const address = base() + base64url(text);
  // The same recording again changes no address: the page starts afresh.
  unlessAtStake({ doing: `Replaying ${file.name}`, now: 'Replay it now',
    go: () => (address === location.href ? reloadWhenStored() : location.replace(address)) });
}
const picker = $('open-file');
$('open').addEventListener('click', () => picker.click());
picker.addEventListener('change', () => {
  const files = Array.from(picker.files);
  picker.value = '';
  if (files.length > 0) openRecording(files);
});
const carriesFiles = (e) => e.dataTransfer && Array.from(e.dataTransfer.types).includes('Files');
let dragDepth = 0;
document.addEventListener('dragenter', (e) => {
  if (!carriesFiles(e)) return;
  dragDepth += 1;
  document.body.classList.add('dropping');
});
document.addEventListener('dragleave', (e) => {
  if (!carriesFiles(e)) return;
  dragDepth = Math.max(0, dragDepth - 1);
  if (dragDepth === 0) document.body.classList.remove('dropping');
});
document.addEventListener('dragover', (e) => {
  if (!carriesFiles(e)) return;
  e.preventDefault();
  e.dataTransfer.dropEffect = 'copy';
});
document.addEventListener('drop', (e) => {
  if (!carriesFiles(e)) return;
  e.preventDefault();
  dragDepth = 0;
  document.body.classList.remove('dropping');
  openRecording(Array.from(e.dataTransfer.files));
});
