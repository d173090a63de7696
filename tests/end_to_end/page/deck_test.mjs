// A replay steered on the page, in Debian's Chromium: a link's controls,
// pause, seeks that come back to the same screen, taking over, a recording
// file dropped or picked, the result a link proves, and a recording whose
// next key is out of reach.
//   node deck_test.mjs SITE_FOLDER QUANDELMORIX_BINARY
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { canvasBytes, keyLines, launch, openPage, pageLines, pageTests, playToNameEntry, serve, sleep, started,
  storedBestScore } from './harness.mjs';

const { site, binary, scratch, check, finish } = pageTests('deck_test.mjs', 'quandelmorix-deck-', 'replay control tests');
const server = await serve(site);
const browser = await launch();

const top = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
// A game of 15 s: the title, the menu, a short game at difficulty 3.
const demo = readFileSync(join(top, 'tests', 'data', 'recordings', 'demo.rec'), 'utf8');
const linkTo = (recording) => `${server.url}#replay=${Buffer.from(recording).toString('base64url')}`;
const deckOf = (page) => page.evaluate(() => window.quandelmorix.deck());
const recordingOf = (page) => page.evaluate(() => window.quandelmorix.recording());
// Waits until the deck stands as `test` (a function of the deck's state,
// as a string) says.
const deckIs = (page, test, timeout = 20000) => page.waitForFunction(
  `(() => { const deck = window.quandelmorix.deck(); return deck !== null && (${test})(deck); })()`, null,
  { timeout, polling: 50 });
const playing = (page) => deckIs(page, '(d) => d.mode === "playing"');
const pausedAt = (page, test = '() => true') => deckIs(page, `(d) => d.mode === "paused" && (${test})(d)`);
const controlsShown = (page) => page.evaluate(() => !document.getElementById('deck').hidden);
// The seek bar let go at `seconds`, as a player's drag ends.
const seekBarTo = (page, seconds) => page.evaluate((value) => {
  const bar = document.getElementById('deck-seek');
  bar.value = String(value);
  bar.dispatchEvent(new Event('input', { bubbles: true }));
  bar.dispatchEvent(new Event('change', { bubbles: true }));
}, seconds);
const sameBytes = (a, b) => a.width === b.width && a.height === b.height && a.data.equals(b.data);
// The seek bar dragged with the mouse from its middle to past its end, and
// let go there.
async function dragSeekBarToItsEnd(page) {
  const box = await page.locator('#deck-seek').boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width / 2, y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.9, y, { steps: 4 });
  await page.mouse.move(box.x + box.width + 30, y, { steps: 4 });
  await page.mouse.up();
}
// A recording file dropped onto the page.
const drop = (page, name, text) => page.evaluate(([n, t]) => {
  const data = new DataTransfer();
  data.items.add(new File([t], n, { type: 'text/plain' }));
  for (const type of ['dragenter', 'dragover', 'drop']) {
    document.getElementById('stage').dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true,
      cancelable: true }));
  }
}, [name, text]);
// What the program says is at stake: 0 nothing, 1 a game in play, 2 a new
// best score whose name is not yet kept.
const stakeOf = (page) => page.evaluate(() => Module._qx_stake());

await check('a link\'s replay shows its controls, each labelled, with the play time and the speed', async () => {
  const { page, context, errors } = await openPage(browser, linkTo(demo));
  await started(page);
  await playing(page);
  assert.equal(await controlsShown(page), true, 'no controls for the link\'s replay');
  const shown = await page.evaluate(() => {
    const deck = document.getElementById('deck');
    const controls = Array.from(deck.querySelectorAll('button, input'));
    return {
      labels: controls.map((c) => c.textContent.trim() || c.getAttribute('aria-label') || ''),
      // Each at its own centre: nothing (the screen) lies over it.
      covered: controls.filter((c) => {
        const r = c.getBoundingClientRect();
        const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return !(at === c || c.contains(at));
      }).map((c) => c.textContent || c.id),
      time: document.getElementById('deck-time').textContent,
      valueText: document.getElementById('deck-seek').getAttribute('aria-valuetext'),
      speed: document.getElementById('deck-speed').textContent,
      keys: document.getElementById('keys').textContent,
    };
  });
  assert.deepEqual(shown.labels, ['Start', '\u221230 s', '\u22125 s', 'Frame back', 'Pause', 'Frame on', '+5 s',
    '+30 s', 'End', 'Slower', 'Faster', 'Play position', 'Take over']);
  assert.deepEqual(shown.covered, []);
  assert.match(shown.time, /^0:\d\d \/ 0:15$/);
  assert.match(shown.valueText, /^0:\d\d of 0:15$/);
  assert.equal(shown.speed, '1x');
  assert.match(shown.keys, /^Keys: the replay/);
  // Each speed is shown as it is chosen, and stops at either end (paused,
  // so that the fastest does not run the replay out).
  await page.click('#deck-pause');
  await pausedAt(page);
  const speeds = [];
  for (const button of ['Faster', 'Faster', 'Faster', 'Faster', 'Faster', 'Faster', 'Slower', 'Slower', 'Slower',
    'Slower', 'Slower', 'Slower', 'Slower', 'Slower']) {
    await page.click(`#deck button[data-steer="${button}"]`);
    await sleep(150);
    speeds.push(await page.evaluate(() => document.getElementById('deck-speed').textContent));
  }
  assert.deepEqual(speeds, ['2x', '4x', '8x', 'fastest', 'fastest', 'fastest', '8x', '4x', '2x', '1x', '1/2x',
    '1/4x', '1/4x', '1/4x']);
  assert.deepEqual(errors, []);
  await context.close();
});

await check('pause stops the screen, the play time and the sound; the frame steps work only then', async () => {
  const { page, context } = await openPage(browser, linkTo(demo));
  await started(page);
  await playing(page);
  const frameButtons = () => page.evaluate(() => Array.from(document.querySelectorAll(
    '#deck button[data-steer^="Frame"]'), (b) => b.disabled));
  assert.deepEqual(await frameButtons(), [true, true], 'a frame step is offered while playing');
  await sleep(1500);
  await page.click('#deck-pause');
  await pausedAt(page);
  const stopped = await deckOf(page);
  const screen = await canvasBytes(page);
  const tones = (await page.evaluate(() => window.quandelmorix.tones())).length;
  await sleep(1500);
  assert.deepEqual(await deckOf(page), stopped, 'the replay went on while paused');
  assert.ok(sameBytes(await canvasBytes(page), screen), 'the screen changed while paused');
  assert.equal((await page.evaluate(() => window.quandelmorix.tones())).length, tones, 'a tone was queued while paused');
  assert.equal(await page.evaluate(() => document.getElementById('deck-pause').textContent), 'Go on');
  assert.deepEqual(await frameButtons(), [false, false]);
  // Space (the player's key) goes on, as the button does.
  await page.keyboard.press('Space');
  await playing(page);
  await sleep(500);
  assert.ok((await deckOf(page)).position > stopped.position, 'the replay did not go on');
  await context.close();
});

await check('a seek back, then forward to where it stood, shows the same screen at the same position', async () => {
  const { page, context } = await openPage(browser, linkTo(demo));
  await started(page);
  await playing(page);
  await page.click('#deck-pause');
  await pausedAt(page);
  // Points of the title, the menu and the game: each reached paused from
  // ahead and from behind.
  for (const [target, back] of [[9.5, 'Back5'], [12, 'Back30'], [3.2, 'ToStart'], [13.6, 'Back5']]) {
    await seekBarTo(page, target);
    await pausedAt(page, `(d) => d.position >= ${target}`);
    const there = await deckOf(page);
    const screen = await canvasBytes(page);
    await page.click(`#deck button[data-steer="${back}"]`);
    await pausedAt(page, `(d) => d.position < ${there.position}`);
    await seekBarTo(page, target);
    await pausedAt(page, `(d) => d.position >= ${target}`);
    assert.equal((await deckOf(page)).position, there.position, `not back at the same frame after ${back}`);
    assert.ok(sameBytes(await canvasBytes(page), screen), `another screen at ${target} s after ${back}`);
  }
  // The end, then a step back and on again: the end's own screen.
  await page.click('#deck button[data-steer="ToEnd"]');
  await deckIs(page, '(d) => d.mode === "end"');
  const atEnd = await deckOf(page);
  const clock = (t) => `${Math.floor(t / 60)}:${String(Math.floor(t % 60)).padStart(2, '0')}`;
  assert.equal(await page.evaluate(() => document.getElementById('deck-time').textContent),
    `${clock(atEnd.position)} / ${clock(atEnd.length)}`);
  assert.equal(await page.evaluate(() => document.getElementById('deck-pause').textContent), 'Go on');
  // A frame on, while paused, shows the next screen.
  await seekBarTo(page, 13.6);
  await pausedAt(page, '(d) => d.position >= 13.6');
  const here = await canvasBytes(page);
  const at = (await deckOf(page)).position;
  await page.click('#deck button[data-steer="FrameForward"]');
  await deckIs(page, `(d) => (d.mode === "paused" || d.mode === "end") && d.position > ${at}`);
  assert.ok(!sameBytes(await canvasBytes(page), here), 'a frame on shows the same screen');
  await context.close();
});

await check('take over hands the keyboard to the player: the controls go and a key reaches the game', async () => {
  const { page, context } = await openPage(browser, linkTo(demo));
  await started(page);
  await playing(page);
  await page.click('#deck-pause');
  await pausedAt(page);
  // At the title picture, which waits for a key: once taken over it stays
  // until the player's key.
  await seekBarTo(page, 0.5);
  await pausedAt(page, '(d) => d.position >= 0.5');
  await page.click('#deck button[data-steer="TakeOver"]');
  await page.waitForFunction(() => document.getElementById('deck').hidden, null, { timeout: 5000 });
  assert.equal((await deckOf(page)).mode, 'live');
  assert.match(await page.evaluate(() => document.getElementById('keys').textContent), /^Keys: the game/);
  await sleep(1500);
  const title = await canvasBytes(page);
  await sleep(1000);
  assert.ok(sameBytes(await canvasBytes(page), title), 'the title picture went on by itself after the take-over');
  const before = keyLines(await recordingOf(page)).length;
  // The take-over button has the focus: Space is still the game's.
  await page.keyboard.press('Space');
  await page.waitForFunction((n) => (window.quandelmorix.recording().match(/^key \d+ /gm) || []).length > n, before,
    { timeout: 5000 });
  assert.deepEqual(keyLines(await recordingOf(page)).slice(before), ['space']);
  await sleep(1000);
  assert.ok(!sameBytes(await canvasBytes(page), title), 'the title picture is still up after the player\'s key');
  await context.close();
});

await check('a recording file dropped onto the page, or picked, replays as a link would; one too large is refused',
  async () => {
    const file = join(scratch, 'demo.rec');
    writeFileSync(file, demo);
    for (const how of ['dropped', 'picked']) {
      const { page, context } = await openPage(browser, server.url);
      await started(page);
      await sleep(1000);
      assert.equal(await controlsShown(page), false, 'controls without a replay');
      const reloaded = page.waitForEvent('load', { timeout: 10000 });
      if (how === 'dropped') await drop(page, 'demo.rec', demo);
      else await page.setInputFiles('#open-file', file);
      await reloaded;
      await started(page);
      await playing(page);
      assert.equal(await controlsShown(page), true, `no controls for the ${how} recording`);
      assert.equal((await deckOf(page)).length.toFixed(2), '15.31');
      assert.equal(await page.evaluate(() => document.body.classList.contains('dropping')), false);
      await context.close();
    }
    // Bounded as a link is: a file one byte larger than a link holds, and
    // one that is not text, are refused in one line each and the game goes on.
    const { page, context } = await openPage(browser, server.url);
    await started(page);
    await sleep(500);
    const most = await page.evaluate(() => Math.floor((2 * 1024 * 1024 - location.href.length - 8) / 4) * 3);
    const cases = [
      ['big.rec', 'x'.repeat(most + 1), new RegExp(`^big\\.rec is too large to replay here \\(${most + 1} bytes; ` +
        `a link holds at most ${most}\\); this game goes on\\.$`)],
      ['two.rec', null, /^2 files were given; the page replays one recording at a time\.$/],
    ];
    for (const [name, text, line] of cases) {
      if (text === null) {
        await page.evaluate(() => {
          const data = new DataTransfer();
          for (const n of ['a.rec', 'b.rec']) data.items.add(new File(['x'], n));
          document.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
        });
      } else {
        await drop(page, name, text);
      }
      await sleep(1000);
      assert.match(await pageLines(page), line);
      assert.equal(await page.evaluate(() => location.hash), '', 'the address took the refused recording');
    }
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array([0x71, 0xff, 0xfe, 0x0a])], 'bytes.rec'));
      document.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    });
    await sleep(500);
    assert.match(await pageLines(page), /^bytes\.rec is not UTF-8 text; this game goes on\.$/);
    await context.close();
  });

await check('the seek bar dragged to its end stands at the end, paused, with the controls, as End does', async () => {
  for (const from of ['playing', 'paused']) {
    const link = linkTo(demo);
    const { page, context, errors } = await openPage(browser, link);
    await started(page);
    await playing(page);
    if (from === 'paused') {
      await page.click('#deck-pause');
      await pausedAt(page);
    }
    await dragSeekBarToItsEnd(page);
    await deckIs(page, '(d) => d.mode === "end"', 10000);
    // Well after: still there, steered, the link still in the address.
    await sleep(2000);
    const there = await deckOf(page);
    assert.equal(there.mode, 'end', from);
    assert.equal(there.position, there.length, from);
    assert.equal(await controlsShown(page), true, `${from}: the controls went`);
    assert.match(await page.evaluate(() => document.getElementById('keys').textContent), /^Keys: the replay/, from);
    assert.equal(await page.evaluate(() => location.href), link, `${from}: the link left the address`);
    assert.doesNotMatch(await pageLines(page), /keyboard is live|has ended/, from);
    const end = await canvasBytes(page);
    // End stands at the same frame, with the same screen.
    await page.click('#deck button[data-steer="ToStart"]');
    await deckIs(page, '(d) => d.position < 1');
    await page.click('#deck button[data-steer="ToEnd"]');
    await deckIs(page, '(d) => d.mode === "end"');
    assert.equal((await deckOf(page)).position, there.position, from);
    assert.ok(sameBytes(await canvasBytes(page), end), `${from}: End shows another screen`);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

await check('a recording dropped in play or at a name entry asks first, and waits for the name to be kept', async () => {
  const { page, context, errors } = await openPage(browser, server.url);
  await started(page);
  const stakeLine = () => page.evaluate(() => Array.from(document.querySelectorAll('#notice .line'))
    .map((row) => row.firstChild.textContent).find((line) => / would lose | waits until /.test(line)) || null);
  let askedInPlay = null;
  await playToNameEntry(page, { inPlay: async () => {
    // In play: asked, and called off.
    await drop(page, 'demo.rec', demo);
    await page.waitForFunction(() => /would lose the game in play/.test(document.getElementById('notice').textContent),
      null, { timeout: 5000 });
    askedInPlay = await stakeLine();
    await page.click('#notice button:text("Cancel")');
  } });
  assert.equal(askedInPlay, 'Replaying demo.rec would lose the game in play.');
  assert.equal(await stakeLine(), null, 'the line stayed after Cancel');
  // At the name entry: asked again, and it waits for the name.
  assert.equal(await stakeOf(page), 2);
  await page.keyboard.type('Ida');
  await drop(page, 'demo.rec', demo);
  await page.waitForFunction(() => /would lose the new best score/.test(document.getElementById('notice').textContent),
    null, { timeout: 5000 });
  const score = /\((\d+)\)/.exec(await stakeLine())[1];
  assert.equal(await stakeLine(),
    `Replaying demo.rec would lose the new best score (${score}), whose name is not yet entered and kept.`);
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('#notice button'), (b) => b.textContent)),
    ['Replay it now, losing it', 'Once it is kept', 'Cancel']);
  await page.click('#notice button:text("Once it is kept")');
  assert.equal(await stakeLine(), `Replaying demo.rec waits until the name of the new best score (${score}) is entered and kept.`);
  await sleep(1500);
  assert.equal(await page.evaluate(() => location.hash), '', 'it did not wait');
  // The name entered: kept, and then the recording replays.
  const replayed = page.waitForEvent('load', { timeout: 15000 });
  await page.keyboard.press('Enter');
  await replayed;
  await started(page);
  await playing(page);
  assert.equal(Buffer.from(await storedBestScore(page)).subarray(0, 3).toString('latin1'), 'Ida');
  assert.deepEqual(errors, []);
  await context.close();
});

await check('a link\'s proven result stands in one line above the screen before its replay starts', async () => {
  const { page, context } = await openPage(browser, linkTo(demo));
  await started(page);
  await page.waitForFunction(() => window.quandelmorix.result() !== null, null, { timeout: 20000 });
  const line = await page.evaluate(() => window.quandelmorix.result());
  // What the headless runner's --verify finds the recording proves.
  const directory = join(scratch, 'verify');
  mkdirSync(directory, { recursive: true });
  copyFileSync(join(dirname(binary), 'Tazels.efx'), join(directory, 'Tazels.efx'));
  writeFileSync(join(scratch, 'demo.rec'), demo);
  const run = spawnSync(binary, ['--verify', join(scratch, 'demo.rec'), '--json', '--dir', directory],
    { encoding: 'utf8', timeout: 60000 });
  assert.equal(run.status, 0, run.stderr);
  const { games: [game], best } = JSON.parse(run.stdout);
  const playTime = `${Math.floor(game.playSeconds / 60)}:${String(Math.floor(game.playSeconds % 60)).padStart(2, '0')}`;
  assert.equal(line, `This link's game: ${game.setBest ? `${best.name}, ` : ''}${game.score} at difficulty ` +
    `${game.difficulty}, ${playTime} of play`);
  const placed = await page.evaluate(() => {
    const result = document.getElementById('result').getBoundingClientRect();
    const stage = document.getElementById('stage').getBoundingClientRect();
    return { above: result.bottom <= stage.top + 0.5, text: document.getElementById('result').textContent };
  });
  assert.equal(placed.text, line);
  assert.ok(placed.above, 'the result line is not above the screen');
  await context.close();
});

await check('a link whose next key is 10^12 reads away takes the player\'s keys within seconds', async () => {
  const far = 'quandelmorix recording 1\nkey 999999999999 space\n';
  assert.equal(far.length, 48);
  const { page, context } = await openPage(browser, linkTo(far));
  await started(page);
  // The replay runs out at once (nothing it holds is reached), and the
  // keyboard is the player's.
  await deckIs(page, '(d) => d.mode === "live"', 10000);
  assert.equal(await controlsShown(page), false);
  // The recording's one key answered the title picture; the speed
  // calibration, then the menu, where 3 shows the best player.
  await sleep(3500);
  const menu = await canvasBytes(page);
  const before = keyLines(await recordingOf(page)).length;
  await page.keyboard.press('3');
  await page.waitForFunction((n) => (window.quandelmorix.recording().match(/^key \d+ /gm) || []).length > n, before,
    { timeout: 5000 });
  assert.deepEqual(keyLines(await recordingOf(page)).slice(before), ['3']);
  await sleep(1000);
  assert.ok(!sameBytes(await canvasBytes(page), menu), 'the player\'s key did not reach the game');
  await context.close();
});

await browser.close();
server.close();
finish();
