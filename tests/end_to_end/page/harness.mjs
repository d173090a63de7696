// What the page's tests and its benchmark share: a static server for the
// built folder on 127.0.0.1, Debian's Chromium driven by playwright-core,
// and reading the canvas and the headless runner's screen shots.
import { spawnSync } from 'node:child_process';
import { createReadStream, existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';
import { chromium } from 'playwright-core';

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.webmanifest': 'application/manifest+json',
};

// Serves `folder` as any static host would; resolves to its address.
export async function serve(folder) {
  const root = normalize(folder + sep);
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = normalize(join(root, path.endsWith('/') ? `${path}index.html` : path));
    if (!file.startsWith(root) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'Content-Type': kTypes[extname(file)] || 'application/octet-stream',
      'Content-Length': statSync(file).size, 'Cache-Control': 'no-store' });
    createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

// The Chromium on PATH (or QX_CHROMIUM), started headless with nothing of
// its own reaching the network.
export function chromiumPath() {
  if (process.env.QX_CHROMIUM) return process.env.QX_CHROMIUM;
  const found = spawnSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' });
  const path = found.stdout.trim();
  if (!path) throw new Error('no chromium on PATH (apt-get install chromium, or set QX_CHROMIUM)');
  return path;
}

export async function launch() {
  return chromium.launch({
    executablePath: chromiumPath(),
    args: ['--autoplay-policy=no-user-gesture-required', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'],
  });
}

export async function openPage(browser, url, { viewport = { width: 1280, height: 800 }, init, onResponse } = {}) {
  const context = await browser.newContext({ viewport });
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  if (onResponse) page.on('response', onResponse);
  await page.goto(url);
  return { context, page, errors };
}

export async function started(page, timeout = 10000) {
  await page.waitForFunction(() => window.quandelmorix && window.quandelmorix.started(), null, { timeout });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The canvas at the centre of each of the modelled screen's `width` x
// `height` pixels, as 0xRRGGBB numbers row by row.
export async function canvasPixels(page, width, height) {
  const canvas = await canvasBytes(page);
  const out = new Array(width * height);
  for (let y = 0; y < height; ++y) {
    const cy = Math.floor(((y + 0.5) * canvas.height) / height);
    for (let x = 0; x < width; ++x) {
      const cx = Math.floor(((x + 0.5) * canvas.width) / width);
      const i = (cy * canvas.width + cx) * 4;
      out[y * width + x] = (canvas.data[i] << 16) | (canvas.data[i + 1] << 8) | canvas.data[i + 2];
    }
  }
  return out;
}

// The whole canvas as the player sees it: { renderer, width, height, data }
// with `data` the bytes R, G, B, A row by row.
export async function canvasBytes(page) {
  const result = await page.evaluate(() => {
    // Read through a canvas of our own: the screen's may be WebGL's.
    const screen = document.getElementById('screen');
    const canvas = document.createElement('canvas');
    canvas.width = screen.width;
    canvas.height = screen.height;
    const copy = canvas.getContext('2d');
    copy.drawImage(screen, 0, 0);
    const bytes = copy.getImageData(0, 0, canvas.width, canvas.height).data;
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { renderer: window.quandelmorix.renderer(), width: canvas.width, height: canvas.height, data: btoa(binary) };
  });
  result.data = Buffer.from(result.data, 'base64');
  return result;
}

// A PNG's pixels, decoded by the browser: { width, height, pixels }.
export async function pngPixels(browser, bytes) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const result = await page.evaluate(async (b64) => {
    const image = new Image();
    image.src = `data:image/png;base64,${b64}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
    const pixels = new Array(canvas.width * canvas.height);
    for (let i = 0; i < pixels.length; ++i) pixels[i] = (data[4 * i] << 16) | (data[4 * i + 1] << 8) | data[4 * i + 2];
    return { width: canvas.width, height: canvas.height, pixels };
  }, Buffer.from(bytes).toString('base64'));
  await context.close();
  return result;
}

// How many pixels differ, and the first that does.
export function compareScreens(expected, actual) {
  let differ = 0;
  let first = -1;
  for (let i = 0; i < expected.length; ++i) {
    if (expected[i] !== actual[i]) {
      if (first < 0) first = i;
      ++differ;
    }
  }
  return { differ, first };
}

// The headless runner's replay of `recordingFile` in `directory`.
// A replay runs on files of its own: `endFiles`, when given, receives
// those it ended with (--end-files).
export function replayHeadless(binary, recordingFile, directory, endShot, endText, endFiles) {
  return spawnSync(binary, ['--headless', '--replay', recordingFile, '--dir', directory, '--end-shot', endShot,
    '--end-text', endText, ...(endFiles ? ['--end-files', endFiles] : [])], { encoding: 'utf8', timeout: 120000 });
}

// The database a copy of the page at `path` of its origin keeps its store
// in (emscripten's IDBFS, one entry a file, under a name of the page's).
export const storeFor = (path = '/') => `/game at ${path}`;

// Puts `bytes` into the site's store as the best-score file, where the page
// keeps it, from `page`, a page of the site's origin on which the game
// has not opened.
export function storeBestScore(page, bytes, store = storeFor()) {
  return page.evaluate(([bytes, store]) => new Promise((resolve, reject) => {
    const open = indexedDB.open(store, 21);
    open.onupgradeneeded = () => open.result.createObjectStore('FILE_DATA').createIndex('timestamp', 'timestamp',
      { unique: false });
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const write = db.transaction(['FILE_DATA'], 'readwrite');
      write.objectStore('FILE_DATA').put({ timestamp: new Date(), mode: 0o100644, contents: new Uint8Array(bytes) },
        '/game/TazelDat.tzl');
      write.oncomplete = () => { db.close(); resolve(); };
      write.onerror = () => reject(write.error);
    };
  }), [Array.from(bytes), store]);
}

// The best-score file's bytes as the site's store holds them, or null.
export function storedBestScore(page, store = storeFor()) {
  return page.evaluate((store) => new Promise((resolve, reject) => {
    const open = indexedDB.open(store);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      if (!db.objectStoreNames.contains('FILE_DATA')) {
        db.close();
        resolve(null);
        return;
      }
      const read = db.transaction('FILE_DATA').objectStore('FILE_DATA').get('/game/TazelDat.tzl');
      read.onsuccess = () => {
        db.close();
        const v = read.result;
        resolve(v ? Array.from(new Uint8Array(v.contents.buffer, v.contents.byteOffset, v.contents.byteLength)) : null);
      };
      read.onerror = () => reject(read.error);
    };
  }), store).then((bytes) => (bytes === null ? null : Buffer.from(bytes)));
}

// The keystrokes a recording holds, by their names ("space", "a", "esc").
export function keyLines(recording) {
  return Array.from(recording.matchAll(/^key \d+ (.*)$/gm), (m) => m[1]);
}

// The lines the page shows the player (#notice), one a line.
export function pageLines(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#notice .line > span'), (line) => line.textContent)
    .join('\n'));
}

// The page's lines and controls shown that are not themselves at their own
// centre (something, such as the screen, lies over them, or they are out of
// view): each as its id or text.
export function uncovered(page) {
  return page.evaluate(() => {
    const items = document.querySelectorAll('#notice .line > span, #notice button, #bar button, #bar input, #bar #keys, ' +
      '#touch:not([hidden]) button');
    const hidden = [];
    for (const item of items) {
      const r = item.getBoundingClientRect();
      if (getComputedStyle(item).display === 'none' || item.closest('[hidden]')) continue;
      const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!at || !(item === at || item.contains(at))) {
        hidden.push(`${item.id || item.textContent} (under ${at ? at.id || at.tagName : 'nothing'})`);
      }
    }
    return hidden;
  });
}

// Chromium with a profile of its own whose settings are `preferences` (as
// the browser's settings page writes them, in Default/Preferences): a
// persistent context, its pages sharing the profile's storage.
export async function launchWithPreferences(profile, preferences) {
  const { mkdirSync, writeFileSync } = await import('node:fs');
  mkdirSync(join(profile, 'Default'), { recursive: true });
  writeFileSync(join(profile, 'Default', 'Preferences'), JSON.stringify(preferences));
  return chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    viewport: { width: 1280, height: 800 },
    // As launch().
    args: ['--autoplay-policy=no-user-gesture-required', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'],
  });
}

// A short game played with real keys on a started page, from the title
// picture to the name entry of a new best score (difficulty 3; the ball
// is lost at once). `inPlay`, if given, is called once the game is in
// play; `atLoss` once the loss's tune has reached its last note.
export async function playToNameEntry(page, { inPlay, atLoss } = {}) {
  await sleep(1000);
  await page.keyboard.press('Space');  // the title picture
  await sleep(2500);                    // the speed calibration, then the menu
  await page.keyboard.press('1');
  await sleep(500);
  await page.keyboard.press('3');       // the difficulty; play starts
  if (inPlay) {
    // The ball falls for some seconds before it is lost.
    await sleep(500);
    await inPlay();
  }
  await page.waitForFunction(() => {
    const t = window.quandelmorix.tones();
    return t.length >= 6 && Math.abs(t[t.length - 1].frequency - 277) < 2;
  }, null, { timeout: 60000, polling: 200 });
  if (atLoss) await atLoss();
  await sleep(500);
  await page.keyboard.press('Space');   // "OH NO!" answered
  await sleep(2000);
}

// The same game, to a new best score under `name`: resolves once the
// record is written and kept.
export async function playToBestScore(page, name, atLoss) {
  const kept = await page.evaluate(() => window.quandelmorix.persisted());
  await playToNameEntry(page, { atLoss });
  await page.keyboard.type(name);
  await page.keyboard.press('Enter');
  await page.waitForFunction((before) => window.quandelmorix.persisted() > before, kept, { timeout: 30000 });
  await sleep(1000);
}

// What a test file of the page's is given (SITE_FOLDER QUANDELMORIX_BINARY,
// or it says how to call it), and its checks: each runs on its own and says
// "ok" or "FAIL" with its time; `finish` ends the process, with status 1 if
// one failed. A scratch folder is kept to look at when one failed.
export function pageTests(script, scratchPrefix, what) {
  const [site, binary] = process.argv.slice(2);
  if (!site || !binary) {
    console.error(`usage: node ${script} SITE_FOLDER QUANDELMORIX_BINARY`);
    process.exit(2);
  }
  const scratch = mkdtempSync(join(tmpdir(), scratchPrefix));
  let failures = 0;
  async function check(name, body) {
    const began = Date.now();
    try {
      await body();
      console.log(`ok   ${name} (${((Date.now() - began) / 1000).toFixed(1)} s)`);
    } catch (e) {
      ++failures;
      console.log(`FAIL ${name}: ${e.stack || e}`);
    }
  }
  function finish() {
    if (failures === 0) rmSync(scratch, { recursive: true, force: true });
    else console.log(`files kept in ${scratch}`);
    console.log(failures === 0 ? `all ${what} passed` : `${failures} of the ${what} failed`);
    process.exit(failures === 0 ? 0 : 1);
  }
  return { site, binary, scratch, check, finish };
}
