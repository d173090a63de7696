// The page around the game, in Debian's Chromium: its lines and buttons
// never under the screen; every line the program writes shown beside the
// lasting ones; a composing keyboard and the modifiers typing as the window
// types; links that leave the address once over, that can be pasted into a
// tab with the game, and that are no longer than browsers open; the first
// load on a slow connection and a tap on a phone's screen; the keyboard's
// reach to the page's buttons.
//   node page_ui_test.mjs SITE_FOLDER QUANDELMORIX_BINARY
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { canvasPixels, keyLines, launch, openPage, pageLines, pageTests, serve, sleep, started,
  uncovered } from './harness.mjs';

const { site, binary, scratch, check, finish } = pageTests('page_ui_test.mjs', 'quandelmorix-page-ui-', 'page UI tests');
const server = await serve(site);
const browser = await launch();

const kHandedOver = 'the recording has ended; the keyboard is live';
// The longest address Chromium opens.
const kMaxLinkChars = 2 * 1024 * 1024;
const recordingOf = (page) => page.evaluate(() => window.quandelmorix.recording());
const linkTo = (recording) => `${server.url}#replay=${Buffer.from(recording).toString('base64url')}`;
const firstPicture = (page) => page.waitForFunction(() => window.quandelmorix.firstPicture() !== null, null,
  { timeout: 20000 });
const keysText = (page) => page.evaluate(() => document.getElementById('keys').textContent);
const focused = (page) => page.evaluate(() => document.activeElement.id || document.activeElement.tagName);

// A visit that ends the program: the title, then the menu's "Leave the
// game!" and a key.
async function leave(page) {
  await started(page);
  await firstPicture(page);
  await sleep(500);
  await page.keyboard.press('Space');
  await sleep(2500);
  await page.keyboard.press('4');
  await sleep(700);
  await page.keyboard.press('Space');
  await page.waitForFunction(() => window.quandelmorix.ended() !== null, null, { timeout: 10000 });
}

// One player's visit, shared: at the menu, and later at the best player.
const visit = await openPage(browser, server.url);
let handingOver = null;  // a recording whose replay hands over at the best player
let leaving = null;      // a recording whose replay ends the program

await check('Esc hands the keys to the page\'s buttons and back, and the page shows who has them', async () => {
  const { page } = visit;
  await started(page);
  await firstPicture(page);
  await sleep(500);
  await page.keyboard.press('Space');
  await sleep(2500);  // the calibration, then the menu
  assert.match(await keysText(page), /^Keys: the game/);
  const before = keyLines(await recordingOf(page));
  await page.keyboard.press('Escape');
  assert.equal(await focused(page), 'fullscreen', 'Esc did not take the keys to the first button');
  assert.match(await keysText(page), /^Keys: the buttons/);
  // Tab, Space and Enter work the buttons; no key reaches the game.
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'mute');
  await page.keyboard.press('Space');
  assert.equal(await page.textContent('#mute'), 'Sound off');
  await page.keyboard.press('Enter');
  assert.equal(await page.textContent('#mute'), 'Sound on');
  await page.keyboard.press('3');
  await sleep(300);
  assert.deepEqual(keyLines(await recordingOf(page)), before, 'keys reached the game while the buttons had them');
  // Esc gives them back; so does a click on the screen, which types nothing.
  await page.keyboard.press('Escape');
  assert.equal(await focused(page), 'BODY');
  assert.match(await keysText(page), /^Keys: the game/);
  await page.keyboard.press('Escape');
  assert.match(await keysText(page), /^Keys: the buttons/);
  await page.click('#screen');
  assert.match(await keysText(page), /^Keys: the game/);
  assert.equal(await focused(page), 'BODY');
  await sleep(300);
  assert.deepEqual(keyLines(await recordingOf(page)), before, 'Esc or the click reached the game');
  await page.keyboard.press('3');  // the best player
  await sleep(1500);
  handingOver = await recordingOf(page);
  assert.deepEqual(keyLines(handingOver).slice(before.length), ['3']);
});

await check('Ctrl and the logo key pressed while a key is held end its repeat, as Shift does', async () => {
  const { page } = visit;
  await page.keyboard.press('Space');  // back to the menu, which takes any key and ignores `a`
  await sleep(2500);
  const counts = {};
  for (const modifier of ['Shift', 'Control', 'Meta']) {
    const before = keyLines(await recordingOf(page)).length;
    await page.keyboard.down('a');
    await sleep(1000);               // the first repeat after 500 ms, then 10.9 a second
    await page.keyboard.down(modifier);
    await sleep(1500);
    await page.keyboard.up(modifier);
    await page.keyboard.up('a');
    await sleep(400);
    const typed = keyLines(await recordingOf(page)).slice(before);
    assert.ok(typed.every((k) => k === 'a'), `${modifier} typed ${typed}`);
    counts[modifier] = typed.length;
  }
  // Held on, the key would have typed over 20.
  assert.ok(counts.Shift >= 3 && counts.Shift <= 12, `Shift: ${counts.Shift} keystrokes`);
  for (const modifier of ['Control', 'Meta']) {
    assert.ok(Math.abs(counts[modifier] - counts.Shift) <= 3,
      `${modifier}: ${counts[modifier]} keystrokes against Shift's ${counts.Shift}`);
  }
});

await check('the lines and the bar are never under the screen, after the end and after resizes', async () => {
  const viewer = await openPage(browser, server.url);
  const { page } = viewer;
  await started(page);
  await firstPicture(page);
  await page.setViewportSize({ width: 900, height: 420 });
  await sleep(500);
  assert.deepEqual(await uncovered(page), [], 'under the screen in play');
  await page.setViewportSize({ width: 1280, height: 800 });
  await sleep(500);
  await leave(page);
  leaving = await recordingOf(page);
  await sleep(400);
  assert.deepEqual(await uncovered(page), [], 'under the screen at the end');
  // Smaller, wider, narrower and back: nobody but the page places the
  // screen now.
  for (const viewport of [{ width: 700, height: 500 }, { width: 1280, height: 420 }, { width: 380, height: 700 },
    { width: 1280, height: 800 }]) {
    await page.setViewportSize(viewport);
    await sleep(400);
    assert.match(await pageLines(page), /The game has ended/);
    assert.deepEqual(await uncovered(page), [], `under the screen at ${viewport.width}x${viewport.height}`);
    // The last picture still shows whole, inside its stage.
    const inside = await page.evaluate(() => {
      const s = document.getElementById('stage').getBoundingClientRect();
      const c = document.getElementById('screen').getBoundingClientRect();
      return c.width > 0 && c.height > 0 && c.left >= s.left - 0.5 && c.right <= s.right + 0.5 &&
        c.top >= s.top - 0.5 && c.bottom <= s.bottom + 0.5;
    });
    assert.ok(inside, `the screen is not inside its stage at ${viewport.width}x${viewport.height}`);
  }
  assert.deepEqual(viewer.errors, []);
  await viewer.context.close();
});

await check('once the game has ended its keys are the page\'s: Tab and Enter work the buttons', async () => {
  const viewer = await openPage(browser, server.url);
  const { page } = viewer;
  await leave(page);
  await sleep(300);
  assert.match(await keysText(page), /^Keys: the page \(the game has ended\)/);
  await page.keyboard.press('Tab');
  assert.notEqual(await focused(page), 'BODY', 'Tab reached no button after the end');
  // Tab on to the mute button, and Enter works it.
  for (let i = 0; i < 10 && await focused(page) !== 'mute'; ++i) await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'mute');
  await page.keyboard.press('Enter');
  assert.equal(await page.textContent('#mute'), 'Sound off');
  assert.deepEqual(viewer.errors, []);
  await viewer.context.close();
});

await check('every line the program writes reaches the player, and lasting lines stay beside passing ones', async () => {
  assert.ok(leaving, 'no game was left');
  // A replay that does not fit: a keystroke after the program's end, which
  // the program writes as a line of its own (without its name) as it ends.
  const line = leaving.split('\n').length;
  const polls = Number(/key (\d+) space\n$/.exec(leaving)[1]) + 1000;
  const refused = await openPage(browser, linkTo(`${leaving}key ${polls} a\n`));
  await started(refused.page);
  await refused.page.waitForFunction(() => window.quandelmorix.ended() !== null, null, { timeout: 30000 });
  // A page opened from a file: its lasting line, and a key that tries the
  // sound.
  const copy = join(scratch, 'site');
  mkdirSync(copy);
  for (const f of ['index.html', 'page.js', 'page.css', 'quandelmorix.js', 'quandelmorix.wasm']) {
    copyFileSync(join(site, f), join(copy, f));
  }
  const file = await openPage(browser, pathToFileURL(join(copy, 'index.html')).href);
  await file.page.keyboard.press('Space');
  // Long past a passing line's time, the lasting lines all stand.
  await sleep(9000);
  const ending = (await pageLines(refused.page)).split('\n');
  assert.ok(ending.includes('The game has ended. Reload the page to play again.'), ending.join(' | '));
  assert.ok(ending.includes(`the link's recording:${line}: keystroke after the end of the program`), ending.join(' | '));
  assert.deepEqual(await uncovered(refused.page), []);
  const lines = (await pageLines(file.page)).split('\n');
  assert.match(lines[0], /^This page must be served over HTTP/);
  assert.ok(lines.slice(1).every((l) => /^No sound/.test(l)), lines.join(' | '));
  await refused.context.close();
  await file.context.close();
});

await check('a composing keyboard types only the text it commits', async () => {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 }, hasTouch: true, isMobile: true });
  const page = await context.newPage();
  await page.goto(server.url);
  await started(page);
  await firstPicture(page);
  await sleep(500);
  await page.tap('#touch button[data-code="Enter"]');  // the title picture
  await sleep(2500);
  await page.tap('#type');
  const cdp = await context.newCDPSession(page);
  for (const text of ['B', 'Bo', 'Bob']) {
    await cdp.send('Input.imeSetComposition', { text, selectionStart: text.length, selectionEnd: text.length });
  }
  await cdp.send('Input.insertText', { text: 'Bob' });  // committed
  await cdp.send('Input.insertText', { text: 'x' });    // typed without composing
  await sleep(500);
  assert.deepEqual(keyLines(await recordingOf(page)), ['enter', 'B', 'o', 'b', 'x']);
  await context.close();
});

await check('a link\'s game, handed over or over, leaves the address without a reload', async () => {
  assert.ok(handingOver && leaving, 'no games were recorded');
  const viewer = await openPage(browser, linkTo(handingOver));
  const { page } = viewer;
  await started(page);
  await page.evaluate(() => { window.stillThisPage = history.length; });
  await page.waitForFunction((line) => document.getElementById('notice').textContent.includes(line), kHandedOver,
    { timeout: 60000, polling: 250 });
  assert.equal(await page.evaluate(() => location.href), server.url);
  assert.equal(await page.evaluate(() => window.stillThisPage), await page.evaluate(() => history.length));
  // A reload now starts one's own game: nothing replays.
  await page.reload();
  await started(page);
  await sleep(3000);
  assert.deepEqual(keyLines(await recordingOf(page)), []);
  // A link whose game ends in its replay: the end leaves the address too.
  await page.goto(linkTo(leaving));
  await started(page);
  await page.waitForFunction(() => window.quandelmorix.ended() !== null, null, { timeout: 60000 });
  assert.equal(await page.evaluate(() => location.href), server.url);
  assert.match(await pageLines(page), /The game has ended/);
  await viewer.context.close();
});

await check('a link pasted into a tab with the game plays it; one longer than browsers open is refused', async () => {
  const viewer = await openPage(browser, server.url);
  const { page } = viewer;
  await started(page);
  await firstPicture(page);
  await page.evaluate(() => { window.stillThisPage = true; });
  // Longer than browsers open: said, and the game goes on.
  await page.evaluate((n) => { location.hash = `#replay=${'A'.repeat(n)}`; }, kMaxLinkChars);
  await page.waitForFunction(() => /longer than browsers open/.test(document.getElementById('notice').textContent),
    null, { timeout: 5000 });
  assert.equal(await page.evaluate(() => window.stillThisPage), true);
  assert.equal(await page.evaluate(() => location.href), server.url);
  // A link that fits: played.
  const loaded = page.waitForEvent('load');
  await page.evaluate((hash) => { location.hash = hash; }, new URL(linkTo(handingOver)).hash);
  await loaded;
  await started(page);
  await page.waitForFunction((line) => document.getElementById('notice').textContent.includes(line), kHandedOver,
    { timeout: 60000, polling: 250 });
  assert.deepEqual(keyLines(await recordingOf(page)), keyLines(handingOver));
  await viewer.context.close();
});

await check('a refused link is said once and leaves the address, so that a reload does not say it again', async () => {
  const cases = [
    ['an empty link', '#replay=', /^the link's recording:1: not a recording/m],
    ['1.5 MB of one letter', `#replay=${'A'.repeat(1500000)}`, /^the link's recording:1: not a recording/m],
    ['a link that is not base64url', '#replay=%25%25%25',
      /^The link's recording is not base64url-encoded UTF-8 text; the game starts as usual\.$/m],
  ];
  for (const [what, hash, line] of cases) {
    const { page, context, errors } = await openPage(browser, server.url + hash);
    await started(page);
    await page.waitForFunction((source) => new RegExp(source, 'm').test(Array.from(
      document.querySelectorAll('#notice .line > span'), (l) => l.textContent).join('\n')), line.source,
    { timeout: 10000 });
    assert.equal(await page.evaluate(() => location.href), server.url, `${what}: still in the address`);
    await page.reload();
    await started(page);
    await firstPicture(page);
    await sleep(1000);
    assert.doesNotMatch(await pageLines(page), line, `${what}: said again after a reload`);
    assert.deepEqual(errors, [], what);
    await context.close();
  }
});

await check('a game too long for a link says so and offers its recording; browsers open no longer link', async () => {
  // The limit is the browser's: a link of that length opens, one longer
  // does not.
  const context = await browser.newContext();
  const page = await context.newPage();
  const base = `${server.url}#replay=`;
  await page.goto(base + 'A'.repeat(kMaxLinkChars - base.length), { waitUntil: 'commit' });
  await assert.rejects(page.goto(base + 'A'.repeat(kMaxLinkChars - base.length + 1), { waitUntil: 'commit' }),
    /ERR_ABORTED/);
  await page.goto(server.url);
  await started(page);
  await firstPicture(page);
  // A recording as long as a long game's.
  const length = await page.evaluate(() => {
    FS.writeFile('/run/recording.rec', `quandelmorix recording 1\n${'clock 43200.00\n'.repeat(110000)}`);
    document.getElementById('link').click();
    return window.quandelmorix.link().length;
  });
  assert.ok(length > kMaxLinkChars);
  await page.waitForFunction(() => /too long for a link/.test(document.getElementById('notice').textContent));
  assert.match(await pageLines(page), /^This game is too long for a link \(\d+ characters; browsers open at most 2097152\)/m);
  const downloading = page.waitForEvent('download');
  await page.click('#notice button:text("Download recording")');
  assert.match((await downloading).suggestedFilename(), /^quandelmorix-\d{8}-\d{6}\.rec$/);
  await context.close();
});

await check('on a slow connection the page says how far it has loaded, and keys pressed meanwhile are not kept',
  async () => {
    const context = await browser.newContext({ viewport: { width: 960, height: 756 } });
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions',
      { offline: false, latency: 20, downloadThroughput: 50 * 1024, uploadThroughput: 50 * 1024 });
    await page.goto(server.url, { waitUntil: 'commit' });
    const seen = [];
    let pressed = false;
    while (!(await page.evaluate(() => window.quandelmorix && window.quandelmorix.started()))) {
      // Until the page's body has come there is no line to read.
      seen.push(await page.evaluate(() => {
        const hint = document.getElementById('hint');
        return !hint || hint.hidden ? '' : hint.textContent;
      }));
      if (!pressed && seen.length > 8) {
        await page.keyboard.press('Space');
        await page.keyboard.press('1');
        pressed = true;
      }
      await sleep(250);
      assert.ok(seen.length < 240, 'the page did not start within a minute');
    }
    const progress = seen.map((s) => /^Loading the game: (\d+) of (\d+) KB$/.exec(s)).filter((m) => m);
    assert.ok(progress.length >= 10, `no progress shown: ${[...new Set(seen)].join(' | ')}`);
    const got = progress.map((m) => Number(m[1]));
    assert.ok(got[got.length - 1] > got[0], `no progress: ${got}`);
    assert.ok(progress.every((m) => m[2] === progress[0][2] && Number(m[2]) > 200), `totals ${progress.map((m) => m[2])}`);
    assert.ok(pressed);
    // The keys pressed while it loaded are gone: the title picture waits.
    await firstPicture(page);
    await sleep(1500);
    assert.deepEqual(keyLines(await recordingOf(page)), []);
    await page.keyboard.press('Space');
    await sleep(300);
    assert.deepEqual(keyLines(await recordingOf(page)), ['space']);
    await context.close();
  });

await check('on a phone a tap on the screen answers "press any key", and does nothing in the menu', async () => {
  const context = await browser.newContext({ viewport: { width: 412, height: 839 }, hasTouch: true, isMobile: true });
  const page = await context.newPage();
  await page.goto(server.url);
  await started(page);
  await firstPicture(page);
  await sleep(500);
  const title = await canvasPixels(page, 320, 200);
  await page.tap('#screen');
  await sleep(3500);  // the calibration, then the menu
  const menu = await canvasPixels(page, 320, 200);
  assert.ok(menu.filter((p, i) => p !== title[i]).length > 10000, 'the title picture is still shown');
  await page.tap('#screen');
  await sleep(800);
  const after = await canvasPixels(page, 320, 200);
  assert.deepEqual(after, menu, 'a tap changed the menu');
  assert.deepEqual(keyLines(await recordingOf(page)), ['esc', 'esc']);
  assert.deepEqual(await uncovered(page), [], 'under the screen on a phone');
  await context.close();
});

await check('on a phone held upright the screen stands at the top and a and d take the room below it', async () => {
  const viewport = { width: 412, height: 915 };
  const context = await browser.newContext({ viewport, deviceScaleFactor: 2.625, hasTouch: true, isMobile: true });
  const page = await context.newPage();
  await page.goto(server.url);
  await started(page);
  await firstPicture(page);
  await sleep(500);
  const shot = join(scratch, 'phone-upright.png');
  await page.screenshot({ path: shot });
  const at = await page.evaluate(() => {
    const box = (e) => e.getBoundingClientRect().toJSON();
    return { screen: box(document.getElementById('screen')), stage: box(document.getElementById('stage')),
      a: box(document.querySelector('#touch button[data-key="a"]')),
      d: box(document.querySelector('#touch button[data-key="d"]')),
      keys: Array.from(document.querySelectorAll('#touch button'), box) };
  });
  const near = (a, b) => Math.abs(a - b) <= 1;
  // The screen at the top, the page's width across, the shape it has.
  assert.ok(near(at.screen.top, 0) && near(at.screen.left, 0) && near(at.screen.width, viewport.width),
    `the screen stands at ${JSON.stringify(at.screen)} (${shot})`);
  assert.ok(near(at.screen.height, (at.screen.width * 3) / 4), `the screen is ${at.screen.width}x${at.screen.height}`);
  assert.ok(near(at.stage.bottom, at.screen.bottom), 'black below the screen');
  // a and d side by side at the very bottom, each half the width, the
  // tallest keys; every key below the screen.
  for (const key of [at.a, at.d]) {
    assert.ok(near(key.bottom, viewport.height - 4), `a key ends at ${key.bottom}`);
    assert.ok(key.height >= viewport.height / 5, `a key is ${key.height} px tall (${shot})`);
    assert.ok(key.width >= viewport.width / 2 - 12, `a key is ${key.width} px wide`);
  }
  assert.ok(at.a.right <= at.d.left, 'a is not left of d');
  assert.ok(at.keys.every((k) => k.top >= at.screen.bottom && k.height <= at.a.height), 'a key is over the screen or taller');
  assert.deepEqual(await uncovered(page), []);
  // They still steer: each reaches the game.
  await page.tap('#touch button[data-code="Enter"]');
  await sleep(2500);
  await page.tap('#touch button[data-key="d"]');
  await sleep(300);
  assert.deepEqual(keyLines(await recordingOf(page)), ['enter', 'd']);
  await context.close();
});

await visit.context.close();
await browser.close();
server.close();
finish();
