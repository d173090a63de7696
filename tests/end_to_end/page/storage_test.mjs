// The page's storage and its sound settings, in Debian's Chromium: two tabs
// of one origin never both play (the second takes over on the player's
// word, and the first then writes nothing); a store that is full, never
// answers, holds entries of another shape or a title picture the game
// cannot read leaves the game playable or offers to reset it, and is never
// written over unasked; with site data blocked the sound is at its
// default; a link's silent replay says how to hear it.
//   node storage_test.mjs SITE_FOLDER QUANDELMORIX_BINARY
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { canvasPixels, launch, launchWithPreferences, pageTests, playToBestScore, playToNameEntry, serve, sleep,
  started, storeBestScore, storedBestScore, storeFor } from './harness.mjs';

const { site, binary, scratch, check, finish } = pageTests('storage_test.mjs', 'quandelmorix-storage-', 'storage tests');
const server = await serve(site);
const origin = server.url.replace(/\/$/, '');
const browser = await launch();
const titlePicture = readFileSync(join(dirname(binary), 'Tazels.efx'));

// A page of `context`, its script errors kept.
async function open(context, url = server.url) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  return { page, errors };
}

// What the page says, wherever it says it.
const says = (page) => page.locator('body').innerText();
async function waitForLine(page, pattern, timeout = 15000) {
  const until = Date.now() + timeout;
  for (;;) {
    const text = await says(page);
    if (pattern.test(text)) return text;
    if (Date.now() > until) throw new Error(`the page never said ${pattern}; it says:\n${text}`);
    await sleep(200);
  }
}

// Something other than black on the screen: the title picture, the menu.
async function drawn(page) {
  const pixels = await canvasPixels(page, 320, 200);
  return pixels.some((p) => p !== 0);
}

// The raw entries of the page's store (IDBFS's database), or of `name`:
// { key: { timestamp (ISO or what it is), mode, bytes (hex) } }.
function readStore(page, name = storeFor()) {
  return page.evaluate((name) => new Promise((resolve, reject) => {
    const opening = indexedDB.open(name);
    opening.onerror = () => reject(opening.error);
    opening.onsuccess = () => {
      const db = opening.result;
      if (!db.objectStoreNames.contains('FILE_DATA')) {
        db.close();
        resolve({});
        return;
      }
      const store = db.transaction('FILE_DATA').objectStore('FILE_DATA');
      const keys = store.getAllKeys();
      const values = store.getAll();
      values.onsuccess = () => {
        const out = {};
        keys.result.forEach((key, i) => {
          const v = values.result[i];
          const hex = (b) => Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
          out[key] = { timestamp: v.timestamp instanceof Date ? v.timestamp.toISOString() : v.timestamp, mode: v.mode,
            bytes: ArrayBuffer.isView(v.contents) ? hex(new Uint8Array(v.contents.buffer, v.contents.byteOffset,
              v.contents.byteLength)) : v.contents };
        });
        db.close();
        resolve(out);
      };
    };
  }), name);
}

// Puts entries into the page's store (or `name`) as they are, made as
// IDBFS makes it when there is none: [key, { timestamp ('now' for the time
// now), mode, bytes (an array) or contents (as is) }].
function putEntries(page, entries, name = storeFor()) {
  return page.evaluate(([entries, name]) => new Promise((resolve, reject) => {
    const opening = indexedDB.open(name, 21);
    opening.onerror = () => reject(opening.error);
    opening.onupgradeneeded = () => {
      opening.result.createObjectStore('FILE_DATA').createIndex('timestamp', 'timestamp', { unique: false });
    };
    opening.onsuccess = () => {
      const db = opening.result;
      const t = db.transaction('FILE_DATA', 'readwrite');
      for (const [key, e] of entries) {
        const value = { ...e, timestamp: e.timestamp === 'now' ? new Date() : e.timestamp };
        if (e.bytes) {
          value.contents = Uint8Array.from(e.bytes);
          delete value.bytes;
        }
        t.objectStore('FILE_DATA').put(value, key);
      }
      t.oncomplete = () => {
        db.close();
        resolve();
      };
      t.onabort = () => reject(t.error);
    };
  }), [entries, name]);
}

// A tab of a new context whose store holds `entries` (see putEntries)
// before the game first opens.
async function visitWithStore(entries, setUp = async () => {}) {
  const context = await browser.newContext();
  await setUp(context);
  const { page, errors } = await open(context, `${server.url}page.css`);
  await putEntries(page, entries);
  const before = await readStore(page);
  await page.goto(server.url);
  return { context, page, errors, before };
}

// The store holds the title picture, under its own name, and nothing else.
async function holdsOnlyThePicture(page) {
  const store = await readStore(page);
  assert.deepEqual(Object.keys(store), ['/game/Tazels.efx']);
  assert.equal(store['/game/Tazels.efx'].bytes, hex(titlePicture));
}

// The reset button pressed: the page reloads and the game starts again,
// showing its title picture.
async function resetAndStartAgain(page) {
  const reloaded = page.waitForEvent('load');
  await page.getByRole('button', { name: "Reset the game's storage and start again" }).click();
  await reloaded;
  await started(page);
  await sleep(1500);
  assert.ok(await drawn(page), 'no title picture after the reset');
}

async function storeHolds(page, key) {
  const until = Date.now() + 10000;
  while (!((await readStore(page))[key])) {
    if (Date.now() > until) throw new Error(`the store never held ${key}`);
    await sleep(200);
  }
}

const kFile = 0o100644;
const hex = (bytes) => Buffer.from(bytes).toString('hex');

await check('a second tab offers to play there; the first then stops and writes nothing, the second has its score', async () => {
  // Two tabs of one origin share one store: one context.
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // The frames shown are counted, to see that the stopped tab draws none.
  await context.addInitScript(() => { window.quandelmorixCountsFrames = true; });
  const first = await open(context);
  await started(first.page);
  // The second is opened before the first keeps a new best score.
  const second = await open(context);
  await waitForLine(second.page, /The game is open in another tab\./);
  assert.equal(await second.page.evaluate(() => window.quandelmorix.started()), false,
    'the second tab runs a program of its own');
  assert.equal(await second.page.evaluate(() => FS.readdir('/game').length), 2, 'the second tab loaded the store');

  await playToBestScore(first.page, 'Alice');
  const alice = await first.page.evaluate(() => Array.from(FS.readFile('/game/TazelDat.tzl')));
  assert.equal(Buffer.from(alice.slice(0, 5)).toString('latin1'), 'Alice');

  // The first tab plays on (a new visit, and a game that moves), and the
  // player takes the game to the second tab in the middle of it.
  await first.page.keyboard.press('Space');  // ends the program
  await first.page.reload();
  await started(first.page);
  await sleep(1000);
  await first.page.keyboard.press('Space');
  await sleep(2500);
  await first.page.keyboard.press('1');
  await sleep(500);
  await first.page.keyboard.press('3');
  await sleep(500);
  await waitForLine(second.page, /The game is open in another tab\./);
  await second.page.bringToFront();
  await second.page.getByRole('button', { name: 'Play here instead' }).click();
  // Asked what that would lose (the game in play, or by now its end's best
  // score; nothing once it is lost without one), the player takes it now.
  await second.page.waitForFunction(() => window.quandelmorix.started() ||
    /Playing here would lose/.test(document.getElementById('notice').textContent), null, { timeout: 10000 });
  if (!(await second.page.evaluate(() => window.quandelmorix.started()))) {
    assert.match(await says(second.page), /Playing here would lose the other tab's (game in play\.|new best score \(\d+\), whose name is not yet entered and kept\.)/);
    await second.page.locator('#notice button', { hasText: /^Play here now/ }).click();
  }
  await started(second.page);
  await waitForLine(first.page, /The game is now played in another tab; this one has stopped\./);
  // The second tab loaded the store after the first stopped: Alice's record.
  const seen = await second.page.evaluate(() => Array.from(FS.readFile('/game/TazelDat.tzl')));
  assert.equal(hex(seen), hex(alice), 'the second tab plays on an older best score');
  await waitForLine(second.page, /^(?![\s\S]*another tab)/);

  // The first tab's program never runs again, and nothing of it is kept.
  const framesBefore = await first.page.evaluate(() => window.quandelmorix.frames().length);
  const recordingBefore = await first.page.evaluate(() => window.quandelmorix.recording());
  await first.page.keyboard.press('d');
  await first.page.evaluate(() => {
    FS.writeFile('/game/TazelDat.tzl', 'Mallory');
    QX.persist();
  });
  await sleep(1500);
  assert.equal(await first.page.evaluate(() => window.quandelmorix.frames().length), framesBefore,
    'the stopped tab\'s program still draws');
  assert.equal(await first.page.evaluate(() => window.quandelmorix.recording()), recordingBefore,
    'the stopped tab\'s program still runs');
  assert.equal((await readStore(second.page))['/game/TazelDat.tzl'].bytes, hex(alice), 'the stopped tab wrote');

  // A third tab meets the second one's game.
  const third = await open(context);
  await waitForLine(third.page, /The game is open in another tab\./);
  assert.deepEqual([...first.errors, ...second.errors, ...third.errors], []);
  await context.close();
});

// Two tabs of one origin (one context, one store): the first has the
// game, the second offers to play there.
async function twoTabs() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const first = await open(context);
  await started(first.page);
  const second = await open(context);
  await waitForLine(second.page, /The game is open in another tab\./);
  return { context, first, second };
}

await check('a second tab asks before it takes a game at its name entry, and takes it once the name is kept', async () => {
  const { context, first, second } = await twoTabs();
  await playToNameEntry(first.page);
  await first.page.keyboard.type('Bea');
  // As a player's click, on the tab in front.
  await second.page.bringToFront();
  await second.page.getByRole('button', { name: 'Play here instead' }).click();
  const asked = await waitForLine(second.page, /Playing here would lose the other tab's new best score \((\d+)\)/);
  const score = /new best score \((\d+)\)/.exec(asked)[1];
  assert.match(asked, new RegExp(`Playing here would lose the other tab's new best score \\(${score}\\), whose name is ` +
    'not yet entered and kept\\.\\s*Play here now, losing it\\s*Once it is kept\\s*Cancel'));
  await second.page.getByRole('button', { name: 'Once it is kept' }).click();
  await waitForLine(second.page, /The game comes here once the other tab's game is over\./);
  await waitForLine(first.page, new RegExp(`Playing in the other tab waits until the name of the new best score ` +
    `\\(${score}\\) is entered and kept\\.`));
  await sleep(1000);
  assert.equal(await second.page.evaluate(() => window.quandelmorix.started()), false, 'it did not wait');
  // The name entered and kept: the game goes to the second tab, with it.
  await first.page.bringToFront();
  await first.page.keyboard.press('Enter');
  await started(second.page, 15000);
  await waitForLine(first.page, /The game is now played in another tab; this one has stopped\./);
  const kept = await second.page.evaluate(() => Array.from(FS.readFile('/game/TazelDat.tzl')));
  assert.equal(Buffer.from(kept.slice(0, 3)).toString('latin1'), 'Bea', 'the second tab has not the name');
  assert.equal(Buffer.from(kept.slice(15, 25)).toString('latin1').trim(), score);
  assert.deepEqual([...first.errors, ...second.errors], []);
  await context.close();
});

await check('a take-over is quick both ways: each tab hears the other stop', async () => {
  const { context, first: a, second: b } = await twoTabs();
  // From the click on "Play here instead" to the program started, on the
  // page's clock.
  const takeOver = async (page) => {
    await waitForLine(page, /The game is open in another tab\./);
    await page.bringToFront();
    await page.evaluate(() => {
      window.tookOverIn = null;
      const button = Array.from(document.querySelectorAll('#notice button')).find((e) => e.textContent === 'Play here instead');
      button.addEventListener('click', () => {
        const began = performance.now();
        const look = () => (window.quandelmorix.started() ? (window.tookOverIn = performance.now() - began) : setTimeout(look, 5));
        look();
      });
    });
    await page.getByRole('button', { name: 'Play here instead' }).click();
    await page.waitForFunction(() => window.tookOverIn !== null, null, { timeout: 10000 });
    return page.evaluate(() => window.tookOverIn);
  };
  const times = [];
  for (let i = 0; i < 2; ++i) {
    times.push(await takeOver(b.page));
    await a.page.reload();
    times.push(await takeOver(a.page));
    await b.page.reload();
  }
  // Well within the 1.5 s a tab waits for an answer that never comes.
  assert.ok(times.every((t) => t < 1000), `take-overs of ${times.map((t) => t.toFixed(0)).join(', ')} ms`);
  assert.deepEqual([...a.errors, ...b.errors], []);
  await context.close();
});

await check('copies at two paths of one origin keep their own best scores and play at once; each finds the old store',
  async () => {
    // The host: a copy at /real/ and a staging copy at /staging/.
    const host = join(scratch, 'two-copies');
    for (const path of ['real', 'staging']) {
      mkdirSync(join(host, path), { recursive: true });
      cpSync(site, join(host, path), { recursive: true });
    }
    const copies = await serve(host);
    try {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      // The store pages before this one kept for the whole origin.
      const seeding = await open(context, `${copies.url}real/page.css`);
      const old = Buffer.from(`Old${' '.repeat(12)} 1        `, 'latin1');
      await storeBestScore(seeding.page, old, '/game');
      await seeding.page.close();
      const real = await open(context, `${copies.url}real/`);
      await started(real.page);
      assert.equal(hex(await real.page.evaluate(() => window.quandelmorix.bestScore())), hex(old), 'the real copy lost it');
      await playToBestScore(real.page, 'Ann');
      // The staging copy plays beside it, with the best score of its own.
      const staging = await open(context, `${copies.url}staging/`);
      await started(staging.page);
      assert.equal(hex(await staging.page.evaluate(() => window.quandelmorix.bestScore())), hex(old),
        'the staging copy lost it');
      assert.equal((await storedBestScore(staging.page, storeFor('/real/'))).subarray(0, 3).toString('latin1'), 'Ann');
      assert.equal(hex(await storedBestScore(staging.page, storeFor('/staging/'))), hex(old));
      // The old store stays as it was.
      assert.equal(hex(await storedBestScore(staging.page, '/game')), hex(old));
      assert.doesNotMatch(await says(staging.page), /another tab/);
      assert.deepEqual([...real.errors, ...staging.errors], []);
      await context.close();
    } finally {
      copies.close();
    }
  });

await check('without Web Locks two tabs play as they always did', async () => {
  const context = await browser.newContext();
  await context.addInitScript(() => { delete Navigator.prototype.locks; });
  const a = await open(context);
  const b = await open(context);
  await started(a.page);
  await started(b.page);
  assert.deepEqual([...a.errors, ...b.errors], []);
  await context.close();
});

await check('a store that is full or never answers leaves the game playable, saying the score will not be kept', async () => {
  const cases = [
    ['a quota of 20,000 bytes', /The browser's storage for this page is full: the best score will not be kept\./,
      async (context, page) => {
        const cdp = await context.newCDPSession(page);
        await cdp.send('Storage.overrideQuotaForOrigin', { origin, quotaSize: 20000 });
      }],
    ['a store that never answers', /The browser's storage did not answer within 5 seconds: the best score will not be kept\./,
      async (context) => {
        await context.addInitScript(() => { IDBFactory.prototype.open = () => ({}); });
      }],
  ];
  for (const [what, line, setUp] of cases) {
    const context = await browser.newContext();
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await setUp(context, page);
    // Every visit, not only the first.
    for (const visit of ['first', 'reloaded']) {
      if (visit === 'first') await page.goto(server.url);
      else await page.reload();
      await started(page);
      await waitForLine(page, line, 15000);
      await sleep(1000);
      assert.ok(await drawn(page), `${what}, ${visit}: no title picture`);
    }
    await page.keyboard.press('Space');
    await sleep(2500);
    const pixels = await canvasPixels(page, 640, 200);
    assert.ok(pixels.some((p) => p !== pixels[0]), `${what}: the menu is not shown`);
    assert.deepEqual(errors, [], what);
    await context.close();
  }
});

await check('the title picture is kept under its own name, and copies kept under temporary names are dropped', async () => {
  // As an older page left its store: the copy's fsync kept it under the
  // temporary name only.
  const { context, page, errors } = await visitWithStore([
    ['/game/.Tazels.efx-AbC123', { timestamp: 'now', mode: kFile, bytes: [...titlePicture] }]]);
  await started(page);
  await storeHolds(page, '/game/Tazels.efx');
  await sleep(500);
  await holdsOnlyThePicture(page);
  assert.deepEqual(errors, []);
  await context.close();
});

await check('a store with entries of another shape is set aside whole, and the game starts and keeps its files', async () => {
  const picture = ['/game/Tazels.efx', { timestamp: 'now', mode: kFile, bytes: [...titlePicture] }];
  const cases = [
    ['a time that is not a date', ['/game/TazelDat.tzl', { timestamp: 'yesterday', mode: kFile, bytes: [65, 66] }]],
    ['a file outside the game directory', ['/run/link.rec', { timestamp: 'now', mode: kFile, bytes: [65, 66] }]],
    ['a file without bytes', ['/game/TazelDat.tzl', { timestamp: 'now', mode: kFile, contents: 'Bob 180' }]],
  ];
  for (const [what, entry] of cases) {
    const { context, page, errors, before } = await visitWithStore([picture, entry]);
    // Every visit until it is set aside: the first.
    await started(page);
    const text = await waitForLine(page, /The game's stored files were not in this page's shape: they are set aside as "([^"]+)"/);
    const aside = /set aside as "([^"]+)"/.exec(text)[1];
    await sleep(1000);
    assert.ok(await drawn(page), `${what}: no title picture`);
    assert.deepEqual(errors, [], what);
    // Set aside as it was, and the store is the game's own again.
    assert.deepEqual(await readStore(page, aside), before, `${what}: the store set aside is not the one there was`);
    await storeHolds(page, '/game/Tazels.efx');
    assert.deepEqual(Object.keys(await readStore(page)), ['/game/Tazels.efx'], what);
    await page.reload();
    await started(page);
    await sleep(1500);
    assert.doesNotMatch(await says(page), /stored files/, `${what}: set aside again`);
    await context.close();
  }
});

await check('a store that cannot be set aside is not written, and the player may reset it', async () => {
  const { context, page, errors, before } = await visitWithStore(
    [['/game/TazelDat.tzl', { timestamp: 'yesterday', mode: kFile, bytes: [65, 66] }]],
    // A browser that has no room for one more database.
    (context) => context.addInitScript((store) => {
      const open = IDBFactory.prototype.open;
      IDBFactory.prototype.open = function (name, ...rest) {
        if (String(name) !== store) throw new DOMException('No room for a database.', 'UnknownError');
        return open.call(this, name, ...rest);
      };
    }, storeFor()));
  await started(page);
  await waitForLine(page, /The game's stored files cannot be read: the best score will not be kept\./);
  await sleep(1000);
  assert.ok(await drawn(page), 'no title picture');
  await page.keyboard.press('Space');  // played on, without the store
  await sleep(1000);
  assert.deepEqual(await readStore(page), before, 'the store was written over');
  await resetAndStartAgain(page);
  await storeHolds(page, '/game/Tazels.efx');
  assert.deepEqual(Object.keys(await readStore(page)), ['/game/Tazels.efx'], 'the store was not reset');
  assert.deepEqual(errors, []);
  await context.close();
});

await check('a stored title picture the game cannot read ends it with a button that resets the storage', async () => {
  // A picture whose screen descriptor is followed by neither an extension
  // nor an image, and a best score that goes with the reset.
  const picture = [...Buffer.from('GIF87a'), 64, 1, 200, 0, 0, 0, 0, 0x3b];
  const { context, page, errors } = await visitWithStore([
    ['/game/Tazels.efx', { timestamp: 'now', mode: kFile, bytes: picture }],
    ['/game/TazelDat.tzl', { timestamp: 'now', mode: kFile, bytes: [...Buffer.from('Alice')] }]]);
  for (const visit of ['first', 'reloaded']) {
    if (visit === 'reloaded') await page.reload();
    await page.waitForFunction(() => window.quandelmorix && window.quandelmorix.ended() !== null, null, { timeout: 15000 });
    await waitForLine(page, /The game has ended: Unknown extension type\./);
    assert.equal(await page.getByRole('button', { name: "Reset the game's storage and start again" }).count(), 1, visit);
  }
  await resetAndStartAgain(page);
  assert.equal(await page.evaluate(() => window.quandelmorix.ended()), null);
  await storeHolds(page, '/game/Tazels.efx');
  await holdsOnlyThePicture(page);
  assert.deepEqual(errors, []);
  await context.close();
});

await check('with site data blocked the sound is at its default, and a link\'s silent replay says how to hear it', async () => {
  // Chromium's own setting "Don't allow sites to save data".
  const blocked = await launchWithPreferences(join(scratch, 'blocked'),
    { profile: { default_content_setting_values: { cookies: 2 } } });
  const { page, errors } = await open(blocked);
  await started(page);
  assert.equal(await page.evaluate(() => { try { localStorage.getItem('x'); return 'kept'; } catch (e) { return e.name; } }),
    'SecurityError', 'site data is not blocked');
  assert.equal(await page.inputValue('#volume'), '50');
  assert.equal(await page.locator('#mute').innerText(), 'Sound on');
  assert.deepEqual(errors, []);
  // A link's game: silent until a click or a key, and says so until then.
  await page.keyboard.press('Space');
  await sleep(2500);
  const link = await page.evaluate(() => window.quandelmorix.link());
  await blocked.close();

  const context = await browser.newContext();
  const viewer = await open(context, link);
  await started(viewer.page);
  await waitForLine(viewer.page, /The link's game plays silently until a click or a key turns its sound on\./);
  await viewer.page.mouse.click(5, 5);
  await waitForLine(viewer.page, /^(?![\s\S]*plays silently)/);
  assert.deepEqual(viewer.errors, []);
  await context.close();
  // A visit of one's own starts with a key anyway: no such line.
  const ownContext = await browser.newContext();
  const own = await open(ownContext);
  await started(own.page);
  await sleep(1500);
  assert.doesNotMatch(await says(own.page), /plays silently/);
  assert.deepEqual(own.errors, []);
  await ownContext.close();
});

await browser.close();
server.close();
finish();
