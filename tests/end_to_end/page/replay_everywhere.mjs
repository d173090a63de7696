// Replays recordings in the three front ends (the headless runner, the
// window on a virtual X server, the page in Chromium as a #replay= link)
// and prints, for each, short digests of what each left: the screen
// (its 320x200 pixels' colours), the 25 text rows (the page has none to
// give) and the best-score file's bytes each ended with (a replay runs on
// files of its own: --end-files headless and in the window, the page's
// export on the page); and whether all agree, and left the best score they
// were given as it was. Exits 1 when any recording is not the same
// everywhere.
//   node replay_everywhere.mjs [--jobs N] SITE_FOLDER QUANDELMORIX_BINARY RECORDING...
// A recording NAME.rec starts from a game directory holding the title
// picture and, where NAME.start.tzl lies beside it, that best-score file
// (which a recording of version 1 takes, read-only, as its own).
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { crc32, deflateSync, inflateSync } from 'node:zlib';
import { canvasPixels, launch, openPage, serve, sleep, started, storeBestScore, storedBestScore } from './harness.mjs';
import { startX } from './xvfb.mjs';

const kScreenWidth = 320;
const kScreenHeight = 200;
const kBestScore = 'TazelDat.tzl';
// A replay runs at the game's own pace in the window and on the page.
// How long a program may go on after a recording without a quit line ends.
const kAfterHandOverMs = 15000;
const kLongestReplayMs = 300000;

let jobs = 4;
const args = process.argv.slice(2);
if (args[0] === '--jobs') {
  jobs = Number(args[1]);
  args.splice(0, 2);
}
const [site, binary, ...recordings] = args;
if (!site || !binary || recordings.length === 0 || !(jobs >= 1)) {
  console.error('usage: node replay_everywhere.mjs [--jobs N] SITE_FOLDER QUANDELMORIX_BINARY RECORDING...');
  process.exit(2);
}
const scratch = mkdtempSync(join(tmpdir(), 'quandelmorix-everywhere-'));
const title = join(dirname(binary), 'Tazels.efx');

const digest = (bytes) => (bytes === null ? 'none' : createHash('sha256').update(bytes).digest('hex').slice(0, 10));
const startFile = (recording) => recording.replace(/\.rec$/, '.start.tzl');
const nameOf = (recording) => basename(recording).replace(/\.rec$/, '');

// A game directory as each replay starts from.
function startingDirectory(recording, where) {
  const directory = join(scratch, nameOf(recording), where);
  mkdirSync(directory, { recursive: true });
  copyFileSync(title, join(directory, 'Tazels.efx'));
  if (existsSync(startFile(recording))) copyFileSync(startFile(recording), join(directory, kBestScore));
  return directory;
}
const bestScoreIn = (directory) =>
  (existsSync(join(directory, kBestScore)) ? readFileSync(join(directory, kBestScore)) : null);
// A replay runs on files of its own: the directory it was given holds the
// best-score file it started with, or none.
const untouched = (recording, directory) => {
  const start = existsSync(startFile(recording)) ? readFileSync(startFile(recording)) : null;
  const now = bestScoreIn(directory);
  return start === null ? now === null : now !== null && now.equals(start);
};

// An 8-bit indexed PNG (what the program writes) as its pixels' colours,
// R, G, B a pixel, row by row.
function pngColours(bytes) {
  let at = 8;
  let width = 0;
  let height = 0;
  let palette = null;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[9] !== 3 || body[12] !== 0) throw new Error('not an 8-bit indexed PNG');
    } else if (type === 'PLTE') {
      palette = body;
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const rows = Buffer.alloc(width * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (width + 1)];
    for (let x = 0; x < width; ++x) {
      const value = raw[y * (width + 1) + 1 + x];
      const left = x > 0 ? rows[y * width + x - 1] : 0;
      const up = y > 0 ? rows[(y - 1) * width + x] : 0;
      const corner = x > 0 && y > 0 ? rows[(y - 1) * width + x - 1] : 0;
      let guess = 0;
      if (filter === 1) guess = left;
      else if (filter === 2) guess = up;
      else if (filter === 3) guess = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - corner;
        const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
        guess = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      }
      rows[y * width + x] = (value + guess) & 0xff;
    }
  }
  const colours = Buffer.alloc(width * height * 3);
  for (let i = 0; i < rows.length; ++i) palette.copy(colours, 3 * i, 3 * rows[i], 3 * rows[i] + 3);
  return { width, height, colours };
}
function screenDigest(pngFile) {
  if (!existsSync(pngFile)) return 'missing';
  const { width, height, colours } = pngColours(readFileSync(pngFile));
  if (width !== kScreenWidth || height !== kScreenHeight) return `${width}x${height}`;
  return digest(colours);
}
// Colours as an RGB PNG, to look at where the page differs.
function writePng(file, width, height, colours) {
  const chunk = (type, body) => {
    const out = Buffer.alloc(12 + body.length);
    out.writeUInt32BE(body.length, 0);
    out.write(type, 4, 'latin1');
    body.copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + body.length)), 8 + body.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; ++y) colours.copy(rows, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  writeFileSync(file, Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]));
}
const textDigest = (file) => (existsSync(file) ? digest(readFileSync(file)) : 'missing');

function headless(recording) {
  const directory = startingDirectory(recording, 'headless');
  const shot = join(directory, '..', 'headless.png');
  const text = join(directory, '..', 'headless.txt');
  const ends = join(directory, '..', 'headless-files');
  const run = spawnSync(binary, ['--headless', '--replay', recording, '--dir', directory, '--end-shot', shot,
    '--end-text', text, '--end-files', ends], { encoding: 'utf8', timeout: 120000 });
  // A replay reaches its own end without a word.
  const trouble = run.status !== 0 || run.stderr !== '' ? `status ${run.status}: ${run.stderr.trim()}` : '';
  return { screen: screenDigest(shot), text: textDigest(text), best: digest(bestScoreIn(ends)), trouble,
    untouched: untouched(recording, directory) };
}

// The window replays to the recording's quit line and ends, or to its end
// and hands over the keys: once the end files are written (after a quit
// line, or once the program ended by itself, it may hold its last screen
// for the player) or the keys handed over, it is closed as a desktop
// closes it, with SIGTERM.
async function windowReplay(recording, display) {
  const directory = startingDirectory(recording, 'window');
  const shot = join(directory, '..', 'window.png');
  const text = join(directory, '..', 'window.txt');
  const config = join(directory, '..', 'config');
  const ends = join(directory, '..', 'window-files');
  const game = spawn(binary, ['--no-settings', '--mute', '--replay', recording, '--dir', directory, '--end-shot', shot,
    '--end-text', text, '--end-files', ends], { env: { ...process.env, DISPLAY: display, SDL_AUDIODRIVER: 'dummy', XDG_CONFIG_HOME: config },
    stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  game.stderr.on('data', (chunk) => { stderr += chunk; });
  const ended = new Promise((resolve) => game.on('exit', (code, signal) => resolve({ code, signal })));
  let outcome = null;
  ended.then((o) => { outcome = o; });
  const began = Date.now();
  let closedBy = 'itself';
  let handOverAt = 0;
  while (outcome === null) {
    await sleep(200);
    if (outcome !== null) break;
    // A recording that ends without a quit line hands the keyboard over
    // and the program goes on to its own end (the game-over banners, the
    // final score): its end files come then, or it is stopped a while later.
    if (handOverAt === 0 && /keyboard is live/.test(stderr)) handOverAt = Date.now();
    const endFiles = existsSync(shot) && existsSync(text);
    if (endFiles || (handOverAt !== 0 && Date.now() - handOverAt > kAfterHandOverMs)) {
      await sleep(500);
      if (outcome === null) {
        closedBy = existsSync(text) ? 'SIGTERM after its end files' : 'SIGTERM at hand-over';
        game.kill('SIGTERM');
      }
      break;
    }
    if (Date.now() - began > kLongestReplayMs) {
      game.kill('SIGKILL');
      closedBy = 'SIGKILL: too long';
      break;
    }
  }
  const { code } = await ended;
  const trouble = code !== 0 || closedBy.startsWith('SIGKILL') ? `${closedBy}, status ${code}: ${stderr.trim()}` : '';
  return { screen: screenDigest(shot), text: textDigest(text), best: digest(bestScoreIn(ends)), trouble, closedBy,
    untouched: untouched(recording, directory) };
}

// The page, given the recording as a link: read once the link's game has
// ended (at a quit line) or handed over its keys.
async function pageRead(browser, server, recording) {
  // One context a replay: storage, the game's lock and the tab its own.
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    if (existsSync(startFile(recording))) {
      const seed = `${server.url}seed-storage`;
      await context.route(seed, (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html>' }));
      const seeding = await context.newPage();
      await seeding.goto(seed);
      await storeBestScore(seeding, readFileSync(startFile(recording)));
      await seeding.close();
    }
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(`${server.url}#replay=${readFileSync(recording).toString('base64url')}`);
    await started(page);
    const handedOver = () => window.quandelmorix.ended() !== null ||
      /keyboard is live/.test(document.getElementById('notice').textContent);
    await page.waitForFunction(handedOver, null, { timeout: kLongestReplayMs, polling: 100 });
    // After a hand-over the program goes on to its own end, if it has one.
    await page.waitForFunction(() => window.quandelmorix.ended() !== null, null,
      { timeout: kAfterHandOverMs, polling: 100 }).catch(() => {});
    const how = await page.evaluate(() => (window.quandelmorix.ended() !== null ? 'ended' : 'handed over'));
    // The last frame is on the canvas by the next animation frame.
    await sleep(500);
    const pixels = await canvasPixels(page, kScreenWidth, kScreenHeight);
    const colours = Buffer.alloc(pixels.length * 3);
    pixels.forEach((p, i) => { colours[3 * i] = p >> 16; colours[3 * i + 1] = (p >> 8) & 0xff; colours[3 * i + 2] = p & 0xff; });
    mkdirSync(join(scratch, nameOf(recording)), { recursive: true });
    writePng(join(scratch, nameOf(recording), 'page.png'), kScreenWidth, kScreenHeight, colours);
    // The best-score file the run has (a replay's, on files of its own).
    const best = await page.evaluate(() => window.quandelmorix.bestScore());
    const stored = await storedBestScore(page);
    const start = existsSync(startFile(recording)) ? readFileSync(startFile(recording)) : null;
    const untouched = start === null ? stored === null : stored !== null && stored.equals(start);
    return { screen: digest(colours), text: 'n/a', best: digest(best === null ? null : Buffer.from(best)),
      trouble: errors.join('; '), how, untouched };
  } finally {
    await context.close();
  }
}

// Runs `work` on every item, `width` at a time, in order of the items.
async function pool(items, width, work) {
  const results = new Array(items.length);
  let next = 0;
  await Promise.all(Array.from({ length: Math.min(width, items.length) }, async (_, worker) => {
    for (let i = next++; i < items.length; i = next++) results[i] = await work(items[i], worker);
  }));
  return results;
}

const began = Date.now();
const headlessResults = recordings.map(headless);
const servers = await Promise.all(Array.from({ length: Math.min(jobs, recordings.length) }, startX));
// Stopped however this ends.
process.on('exit', () => servers.forEach((x) => x.stop()));
const server = await serve(site);
const browser = await launch();
const failed = (e) => ({ screen: 'error', text: 'error', best: 'error', trouble: String(e.message || e).split('\n')[0] });
const [windowResults, pageResults] = await Promise.all([
  pool(recordings, servers.length, (r, worker) => windowReplay(r, servers[worker].display).catch(failed)),
  pool(recordings, jobs, (r) => pageRead(browser, server, r).catch(failed)),
]);
await browser.close();
server.close();

const width = Math.max(9, ...recordings.map((r) => nameOf(r).length));
const cell = (r) => `${r.screen.padEnd(10)} ${r.text.padEnd(10)} ${r.best.padEnd(10)}`;
const head = 'screen     text       best      ';
console.log(`${'recording'.padEnd(width)}  ${'headless'.padEnd(32)}  ${'window'.padEnd(32)}  ${'page'.padEnd(32)}  same`);
console.log(`${''.padEnd(width)}  ${head}  ${head}  ${head}`);
let differ = 0;
const notes = [];
recordings.forEach((recording, i) => {
  const [h, w, p] = [headlessResults[i], windowResults[i], pageResults[i]];
  const same = !h.trouble && !w.trouble && !p.trouble && h.untouched && w.untouched && p.untouched &&
    h.screen === w.screen &&
    w.screen === p.screen &&
    h.text === w.text && h.best === w.best && w.best === p.best && !['missing', 'error'].includes(h.screen);
  if (!same) ++differ;
  console.log(`${nameOf(recording).padEnd(width)}  ${cell(h)}  ${cell(w)}  ${cell(p)}  ${same ? 'yes' : 'NO'}`);
  for (const [where, r] of [['headless', h], ['window', w], ['page', p]]) {
    if (r.trouble) notes.push(`${nameOf(recording)} (${where}): ${r.trouble}`);
    if (r.untouched === false) notes.push(`${nameOf(recording)} (${where}): the replay changed the directory's best score`);
  }
});
for (const note of notes) console.log(note);
console.log(`${recordings.length - differ} of ${recordings.length} recordings the same in all three front ends ` +
  `(${((Date.now() - began) / 1000).toFixed(0)} s; the page has no text rows to give)`);
if (differ === 0) rmSync(scratch, { recursive: true, force: true });
else console.log(`files kept in ${scratch}`);
process.exit(differ === 0 ? 0 : 1);
