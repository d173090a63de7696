// The page as an app, in Debian's Chromium, served from a folder deep in
// its host (its addresses are all relative): Chromium's installability
// check and the manifest with its icons; the link preview's picture; a
// game played to a best score after a reload with the network gone; and
// a new build at the same address, taken at the next visit while the page
// still open says that a new version is ready.
//   node install_test.mjs SITE_FOLDER QUANDELMORIX_BINARY
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, cpSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, launchWithPreferences, openPage, pageLines, pageTests, playToBestScore, playToNameEntry, pngPixels,
  replayHeadless, serve, sleep, started, storedBestScore, storeFor } from './harness.mjs';

const { site, binary, scratch, check, finish } = pageTests('install_test.mjs', 'quandelmorix-install-', 'install tests');
const top = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const kNewVersion = 'A new version of the page is ready: reload to play it.';

// The host's folder, the site in it at /games/quandelmorix/.
const host = join(scratch, 'host');
const served = join(host, 'games', 'quandelmorix');
mkdirSync(served, { recursive: true });
cpSync(site, served, { recursive: true });
const server = await serve(host);
const url = `${server.url}games/quandelmorix/`;
const origin = server.url.replace(/\/$/, '');
const browser = await launch();

// Once the worker keeps the page: it controls it, its cache filled.
const kept = (page) => page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 30000 });
// This site's caches, by name.
const cacheNames = (page) => page.evaluate(async () => (await caches.keys()).filter((n) => n.startsWith('quandelmorix ')));
// A second build put where the first is: the page changed, the site stamped
// again as tools/web stamps it. Resolves to its stamp; `restore()` puts the
// first back.
function putSecondBuild() {
  const second = join(scratch, 'second');
  cpSync(site, second, { recursive: true });
  const index = join(second, 'index.html');
  writeFileSync(index, readFileSync(index, 'utf8').replace('</head>',
    '<meta name="quandelmorix-build" content="second">\n</head>'));
  const stamping = spawnSync('python3', [join(top, 'frontends', 'web', 'stamp_site.py'), second], { encoding: 'utf8' });
  assert.equal(stamping.status, 0, stamping.stderr);
  for (const file of readdirSync(second)) copyFileSync(join(second, file), join(served, file));
  return stamping.stdout.trim();
}
const restore = () => cpSync(site, served, { recursive: true });
// The page, opened and kept by its worker: { context, page, errors }.
async function openKept() {
  const opened = await openPage(browser, url);
  await started(opened.page);
  await kept(opened.page);
  return opened;
}
// The second build put on the host, and a visit that finds it: resolves
// to the visit's page and the build's stamp once `old` says a new version
// is ready.
async function newVersionFound(context, old) {
  const stamp = putSecondBuild();
  const visit = await context.newPage();
  await visit.goto(url);
  await old.waitForFunction((line) => document.getElementById('notice').textContent.includes(line), kNewVersion,
    { timeout: 30000, polling: 250 });
  return { visit, stamp };
}
const buildOf = (page) => page.evaluate(() => document.querySelector('meta[name="quandelmorix-build"]')?.content);

await check('Chromium finds the page installable, with its manifest and both icons', async () => {
  // A profile of its own: no app is installed from an incognito one.
  const context = await launchWithPreferences(join(scratch, 'profile'), {});
  try {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(url);
    await started(page);
    await kept(page);
    const cdp = await context.newCDPSession(page);
    const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
    assert.deepEqual(installabilityErrors, []);
    const manifest = await cdp.send('Page.getAppManifest');
    assert.equal(manifest.url, `${url}manifest.webmanifest`);
    assert.deepEqual(manifest.errors, []);
    const data = JSON.parse(manifest.data);
    assert.equal(data.name, 'Quandelmorix!');
    assert.equal(data.display, 'standalone');
    assert.equal(data.orientation, 'landscape');
    // Relative, so the app is this folder wherever the host puts it.
    assert.equal(new URL(data.start_url, manifest.url).href, url);
    assert.equal(new URL(data.scope, manifest.url).href, url);
    assert.equal(data.theme_color,
      await page.evaluate(() => document.querySelector('meta[name="theme-color"]').content));
    // Each icon is a PNG of the size it says.
    const sizes = await page.evaluate(async (icons) => Promise.all(icons.map(async (icon) => {
      const image = new Image();
      image.src = new URL(icon.src, document.querySelector('link[rel="manifest"]').href).href;
      await image.decode();
      return `${image.naturalWidth}x${image.naturalHeight}`;
    })), data.icons);
    assert.deepEqual(sizes, data.icons.map((icon) => icon.sizes));
    assert.deepEqual(sizes.sort(), ['192x192', '512x512']);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

await check('the link preview\'s picture is the headless runner\'s title screen, 5 times across and 6 down', async () => {
  const { context, page } = await openPage(browser, url);
  let preview;
  try {
    preview = await page.evaluate(() => document.querySelector('meta[property="og:image"]').content);
  } finally {
    await context.close();
  }
  assert.equal(preview, 'title-screen.png');
  const directory = join(scratch, 'title');
  mkdirSync(directory);
  copyFileSync(join(dirname(binary), 'Tazels.efx'), join(directory, 'Tazels.efx'));
  const shotFile = join(scratch, 'title.png');
  const run = spawnSync(binary, ['--headless', '--script', join(top, 'generators', 'title_screen.script'), '--dir',
    directory, '--end-shot', shotFile], { encoding: 'utf8', timeout: 60000 });
  assert.equal(run.status, 0, run.stderr);
  const shot = await pngPixels(browser, readFileSync(shotFile));
  const picture = await pngPixels(browser, readFileSync(join(served, preview)));
  assert.deepEqual([picture.width, picture.height], [shot.width * 5, shot.height * 6]);
  let differ = 0;
  for (let y = 0; y < picture.height; ++y) {
    for (let x = 0; x < picture.width; ++x) {
      if (picture.pixels[y * picture.width + x] !== shot.pixels[Math.floor(y / 6) * shot.width + Math.floor(x / 5)]) ++differ;
    }
  }
  assert.equal(differ, 0, `${differ} pixels differ from the title screen's`);
  // The title picture, not a black screen.
  assert.ok(new Set(shot.pixels).size > 16, 'the shot is not of the title picture');
});

await check('a page opened once plays a game to a best score after a reload with the network gone', async () => {
  const { context, page, errors } = await openPage(browser, url);
  try {
    await started(page);
    await kept(page);
    const requests = [];
    context.on('request', (r) => requests.push(r.url()));
    const answered = [];
    page.on('response', (r) => r.url().startsWith('blob:') || answered.push(`${new URL(r.url()).pathname} ${r.fromServiceWorker() ? 'kept' : 'fetched'}`));
    await context.setOffline(true);
    // Nothing reaches the host now.
    assert.equal(await page.evaluate((u) => fetch(u, { cache: 'no-store' }).then(() => 'answered', () => 'refused'),
      `${url}nothing-here`), 'refused');
    await page.reload();
    await started(page);
    await playToBestScore(page, 'Offline');
    const best = Buffer.from(await page.evaluate(() => window.quandelmorix.bestScore()));
    assert.equal(best.subarray(0, 7).toString('latin1'), 'Offline');
    // The game played is the game: the headless runner replays its
    // recording to the same best-score bytes.
    const recording = join(scratch, 'offline.rec');
    writeFileSync(recording, await page.evaluate(() => window.quandelmorix.recording()));
    const directory = join(scratch, 'offline');
    mkdirSync(directory);
    copyFileSync(join(dirname(binary), 'Tazels.efx'), join(directory, 'Tazels.efx'));
    const ends = join(scratch, 'offline-files');
    const run = replayHeadless(binary, recording, directory, join(scratch, 'offline.png'), join(scratch, 'offline.txt'),
      ends);
    assert.equal(run.status, 0, `the headless replay failed: ${run.stderr}`);
    assert.ok(readFileSync(join(ends, 'TazelDat.tzl')).equals(best),
      `best-score bytes differ: page ${best.toString('hex')}, headless ${readFileSync(join(ends, 'TazelDat.tzl')).toString('hex')}`);
    // Every file of the page came from the worker's cache, and nothing was
    // asked of anywhere else.
    for (const file of ['', 'page.js', 'page.css', 'quandelmorix.js', 'quandelmorix.wasm']) {
      assert.ok(answered.includes(`/games/quandelmorix/${file} kept`), `${file || 'the page'}: ${answered.join(', ')}`);
    }
    assert.deepEqual(answered.filter((a) => !a.endsWith(' kept')), []);
    assert.deepEqual(requests.filter((r) => !r.startsWith(`${origin}/`) && !/^(blob|data):/.test(r)), []);
    assert.ok(!(await pageLines(page)).includes(kNewVersion), 'a first visit said there was a new version');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

await check('a new build at the same address is taken at the next visit; the open page says a new version is ready',
  async () => {
    const { context, page: old, errors } = await openKept();
    try {
      assert.ok(!(await pageLines(old)).includes(kNewVersion), 'the first visit said there was a new version');
      const [before] = await cacheNames(old);
      assert.equal((await cacheNames(old)).length, 1);
      // The next visit finds it.
      const { visit, stamp } = await newVersionFound(context, old);
      // The new build's worker in place, the old build's cache is gone.
      let now = await cacheNames(old);
      for (const began = Date.now(); now.length > 1 && Date.now() - began < 10000; now = await cacheNames(old)) await sleep(100);
      assert.equal(now.length, 1, `caches: ${now.join(', ')}`);
      assert.notEqual(now[0], before);
      assert.ok(now[0].endsWith(` ${stamp}`), `${now[0]} is not the second build's`);
      await visit.close();
      // The line's button reloads the page, which is the second build's.
      await Promise.all([old.waitForNavigation(), old.click('#notice button:text("Reload")')]);
      await started(old);
      assert.equal(await buildOf(old), 'second');
      assert.ok(!(await pageLines(old)).includes(kNewVersion));
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      restore();
    }
  });

await check('the new version\'s Reload at a name entry waits until the name is kept, and the new build has it',
  async () => {
    const { context, page: old, errors } = await openKept();
    try {
      await playToNameEntry(old);
      await old.keyboard.type('Hal');
      await (await newVersionFound(context, old)).visit.close();
      await old.evaluate(() => { window.stillThisPage = true; });
      await old.click('#notice button:text("Reload")');
      const waiting = await pageLines(old);
      assert.match(waiting, /^Reloading the page waits until the name of the new best score \(\d+\) is entered and kept\.$/m);
      await sleep(2000);
      assert.equal(await old.evaluate(() => window.stillThisPage), true, 'the page reloaded at the name entry');
      // The name entered: kept, then the page reloads into the new build.
      await Promise.all([old.waitForNavigation({ timeout: 15000 }), old.keyboard.press('Enter')]);
      await started(old);
      assert.equal(await buildOf(old), 'second');
      const best = Buffer.from(await old.evaluate(() => window.quandelmorix.bestScore()));
      assert.equal(best.subarray(0, 3).toString('latin1'), 'Hal', 'the new build has not the name');
      assert.ok((await storedBestScore(old, storeFor('/games/quandelmorix/'))).equals(best));
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      restore();
    }
  });

await check('a cache cleared on its own is filled again at the next visit, which then plays with the network gone',
  async () => {
    const { context, page, errors } = await openKept();
    try {
      // As a browser evicting it, or the player clearing it.
      const cdp = await context.newCDPSession(page);
      await cdp.send('Storage.clearDataForOrigin', { origin, storageTypes: 'cache_storage' });
      assert.deepEqual(await cacheNames(page), []);
      await page.reload();
      await started(page);
      const files = ['index.html', 'page.css', 'page.js', 'quandelmorix.js', 'quandelmorix.wasm'];
      const keptNow = () => page.evaluate(async () => {
        const [name] = (await caches.keys()).filter((n) => n.startsWith('quandelmorix '));
        if (!name) return [];
        return (await (await caches.open(name)).keys()).map((r) => new URL(r.url).pathname.replace(/^.*\//, '')).sort();
      });
      let now = await keptNow();
      for (const began = Date.now(); now.length < files.length && Date.now() - began < 10000; now = await keptNow()) await sleep(100);
      assert.deepEqual(now, files);
      const answered = [];
      page.on('response', (r) => r.url().startsWith('blob:') || answered.push(`${new URL(r.url()).pathname} ${r.fromServiceWorker() ? 'kept' : 'fetched'}`));
      await context.setOffline(true);
      await page.reload();
      await started(page);
      await sleep(1000);
      await page.keyboard.press('Space');
      await sleep(2500);
      assert.deepEqual(answered.filter((a) => !a.endsWith(' kept')), []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

await check('the first visit to a copy of the page below another\'s says no new version', async () => {
  const below = join(served, 'staging');
  mkdirSync(below, { recursive: true });
  cpSync(site, below, { recursive: true });
  const { context, page, errors } = await openKept();
  try {
    await page.close();
    // The copy's first visit: the copy above keeps it at first, then the
    // copy's own worker does.
    const copy = await context.newPage();
    copy.on('pageerror', (e) => errors.push(e.message));
    await copy.goto(`${url}staging/`);
    await started(copy);
    await copy.waitForFunction((worker) => navigator.serviceWorker.controller?.scriptURL === worker,
      `${url}staging/sw.js`, { timeout: 30000 });
    await sleep(1000);
    assert.ok(!(await pageLines(copy)).includes(kNewVersion), 'the copy\'s first visit said there was a new version');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    rmSync(below, { recursive: true, force: true });
  }
});

await browser.close();
server.close();
finish();
