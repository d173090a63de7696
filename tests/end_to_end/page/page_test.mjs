// The browser page end to end, in Debian's Chromium: the title picture it
// draws, the committed file byte for byte; a short game played
// with real key events to a new best score; its recording replayed by the
// headless runner to the same screen and the same best-score bytes; the
// game-over tune on the speaker; the best player still there after a
// reload; a #replay= link playing the game again; and the page's answers
// to links, storage and a file:// address that do not work.
//   node page_test.mjs SITE_FOLDER QUANDELMORIX_BINARY
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { canvasBytes, canvasPixels, compareScreens, launch, openPage, pageTests, playToBestScore, pngPixels, replayHeadless,
  serve, sleep, started, storeBestScore, storedBestScore } from './harness.mjs';

const { site, binary, scratch, check, finish } = pageTests('page_test.mjs', 'quandelmorix-page-', 'page tests');
const server = await serve(site);
const browser = await launch();

// The lines shown for the player, one a line.
const notice = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#notice .line > span'),
  (line) => line.textContent).join('\n'));

// The six notes of the game-over tune: G#, G, G flat, D#, D, D flat of
// octave 2.
const kGameOverTune = [415, 392, 370, 311, 294, 277];
function tuneAt(tones) {
  for (let i = 0; i + kGameOverTune.length <= tones.length; ++i) {
    if (kGameOverTune.every((f, k) => Math.abs(tones[i + k].frequency - f) <= f * 0.005)) return i;
  }
  return -1;
}

// The headless runner's replay of a recording, in a game directory of its
// own (holding `bestScore` when given); `best` is the best-score file it
// ended with (null for none), through --end-files.
function replay(name, recording, bestScore) {
  const directory = join(scratch, name);
  const file = join(scratch, `${name}.rec`);
  writeFileSync(file, recording);
  rmSync(directory, { recursive: true, force: true });
  // The headless runner takes its directory as it finds it: the title
  // picture goes in first, as the page has its own.
  mkdirSync(directory);
  copyFileSync(join(dirname(binary), 'Tazels.efx'), join(directory, 'Tazels.efx'));
  const shot = join(scratch, `${name}.png`);
  const text = join(scratch, `${name}.txt`);
  if (bestScore) writeFileSync(join(directory, 'TazelDat.tzl'), bestScore);
  const ends = join(scratch, `${name}-files`);
  rmSync(ends, { recursive: true, force: true });
  const run = replayHeadless(binary, file, directory, shot, text, ends);
  assert.equal(run.status, 0, `the headless replay failed: ${run.stderr}`);
  const best = existsSync(join(ends, 'TazelDat.tzl')) ? readFileSync(join(ends, 'TazelDat.tzl')) : null;
  return { shot: readFileSync(shot), text: readFileSync(text, 'utf8'), directory, best, stderr: run.stderr };
}

async function sameScreen(page, shotBytes) {
  const shot = await pngPixels(browser, shotBytes);
  const canvas = await canvasPixels(page, shot.width, shot.height);
  const { differ, first } = compareScreens(shot.pixels, canvas);
  assert.equal(differ, 0, `${differ} of ${shot.pixels.length} pixels differ from the headless screen, ` +
    `the first at (${first % shot.width}, ${Math.floor(first / shot.width)})`);
}

await check('the page draws the title picture byte for byte as assets/Tazels.efx, and the game gets that copy', async () => {
  const committed = readFileSync(new URL('../../../assets/Tazels.efx', import.meta.url));
  const viewer = await openPage(browser, server.url);
  await started(viewer.page);
  await viewer.page.waitForFunction(() => window.quandelmorix.firstPicture() !== null, null, { timeout: 10000 });
  for (const path of ['/assets/Tazels.efx', '/game/Tazels.efx']) {
    const made = Buffer.from(await viewer.page.evaluate((name) => Array.from(FS.readFile(name)), path));
    let first = 0;
    while (first < made.length && first < committed.length && made[first] === committed[first]) ++first;
    assert.ok(made.equals(committed), `${path}: ${made.length} bytes against the committed ${committed.length}, ` +
      `the first difference at byte ${first}`);
  }
  assert.deepEqual(viewer.errors, []);
  await viewer.context.close();
});

const gamer = await openPage(browser, server.url);
const { page } = gamer;
let firstGame = null;

await check('a game played with real keys reaches a new best score, with the game-over tune', async () => {
  await started(page);
  // The banners, then the name entry takes the typed keys; the record is
  // written and the browser's storage told.
  await playToBestScore(page, 'Webby', async () => {
    const tones = await page.evaluate(() => window.quandelmorix.tones());
    assert.notEqual(tuneAt(tones), -1, `no game-over tune among ${JSON.stringify(tones.slice(-8))}`);
  });
  const bestScore = Buffer.from(await page.evaluate(() => Array.from(FS.readFile('/game/TazelDat.tzl'))));
  assert.equal(bestScore.subarray(0, 5).toString('latin1'), 'Webby', 'the name is not at the record\'s start');
  firstGame = { recording: await page.evaluate(() => window.quandelmorix.recording()), bestScore,
    link: await page.evaluate(() => window.quandelmorix.link()) };
  // Made where there was no best score, with the page's own title picture.
  assert.match(firstGame.recording, /^quandelmorix recording 2\nbest-score none\npicture \d+ [0-9a-f]{64}\n/);
  assert.deepEqual(gamer.errors, []);
});

await check('the headless runner replays the page\'s recording to the same screen and best-score bytes', async () => {
  assert.ok(firstGame, 'no game was played');
  const result = replay('first', firstGame.recording);
  await sameScreen(page, result.shot);
  assert.ok(result.text.includes('Congratulations!'), `the replay ended elsewhere:\n${result.text}`);
  const headlessBest = result.best;
  assert.ok(headlessBest && headlessBest.equals(firstGame.bestScore),
    `best-score bytes differ: page ${firstGame.bestScore.toString('hex')}, headless ${headlessBest.toString('hex')}`);
});

await check('after a reload the best player is still the one who played', async () => {
  await page.keyboard.press('Space');  // ends the program
  await page.waitForFunction(() => window.quandelmorix.ended() !== null, null, { timeout: 10000 });
  await page.reload();
  await started(page);
  await sleep(1000);
  await page.keyboard.press('Space');
  await sleep(2500);
  await page.keyboard.press('3');      // the best player
  await sleep(1000);
  const kept = Buffer.from(await page.evaluate(() => Array.from(FS.readFile('/game/TazelDat.tzl'))));
  assert.ok(kept.equals(firstGame.bestScore), 'the best-score file changed across the reload');
  const result = replay('reload', await page.evaluate(() => window.quandelmorix.recording()), firstGame.bestScore);
  await sameScreen(page, result.shot);
  assert.ok(result.text.includes('Webby'), `the best-player display does not show the name:\n${result.text}`);
});

await check('a #replay= link plays the game again, then hands over', async () => {
  const viewer = await openPage(browser, firstGame.link);
  await started(viewer.page);
  // The replay runs at the game's own pace; when it runs out, the keyboard
  // is live and the screen is the one the game ended on.
  await viewer.page.waitForFunction(() => /keyboard is live/.test(document.getElementById('notice').textContent),
    null, { timeout: 90000, polling: 250 });
  await sleep(500);
  await sameScreen(viewer.page, replay('link', firstGame.recording).shot);
  assert.deepEqual(viewer.errors, []);
  await viewer.context.close();
});

await check('a link replays the same where the viewer\'s best score is better, which is kept as it was', async () => {
  const champion = Buffer.from('Champion        9999     ', 'latin1');
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const seeding = await context.newPage();
    await seeding.goto(`${server.url}page.css`);
    await storeBestScore(seeding, champion);
    await seeding.close();
    const viewer = await context.newPage();
    const errors = [];
    viewer.on('pageerror', (e) => errors.push(e.message));
    await viewer.goto(firstGame.link);
    await started(viewer);
    // The replay's files are its own, in the page's memory.
    assert.match(await viewer.evaluate(() => window.quandelmorix.filesDirectory()), /^\/tmp\/quandelmorix-scratch-/);
    await viewer.waitForFunction(() => /keyboard is live/.test(document.getElementById('notice').textContent),
      null, { timeout: 90000, polling: 250 });
    await sleep(500);
    await sameScreen(viewer, replay('over-champion', firstGame.recording, champion).shot);
    assert.match(await notice(viewer),
      /the game goes on with the recording's files; the player's own best score is kept as it was/);
    assert.ok(Buffer.from(await viewer.evaluate(() => window.quandelmorix.bestScore())).equals(firstGame.bestScore),
      'the replay\'s best score is not the recorded game\'s');
    assert.ok(Buffer.from(await viewer.evaluate(() => Array.from(FS.readFile('/game/TazelDat.tzl')))).equals(champion));
    // The game taken over ends; what it ended with is the recording's.
    await viewer.keyboard.press('Space');
    await viewer.waitForFunction(() => window.quandelmorix.ended() !== null, null, { timeout: 10000 });
    assert.ok(Buffer.from(await viewer.evaluate(() => window.quandelmorix.bestScore())).equals(firstGame.bestScore));
    const stored = await storedBestScore(viewer);
    assert.ok(stored && stored.equals(champion), `the stored best score changed: ${stored && stored.toString('latin1')}`);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

await check('a recording made in the window replays on the page to the window\'s screen', async () => {
  // A short visit in the real window under Xvfb: the title, the menu, the
  // best player, then a stop from outside (SIGTERM, as Ctrl+C; a shell's
  // background job ignores SIGINT), which the recording keeps as its end.
  const directory = join(scratch, 'window');
  mkdirSync(directory);
  copyFileSync(join(dirname(binary), 'Tazels.efx'), join(directory, 'Tazels.efx'));
  const recording = join(scratch, 'window.rec');
  const script = `
    XDG_CONFIG_HOME="$1/config" "$2" --no-settings --mute --dir "$1" --record "$3" 2>"$1/stderr" & game=$!
    window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quandelmorix!$' | head -n 1)
    xdotool windowfocus --sync "$window"
    sleep 1; xdotool key space; sleep 2.5; xdotool key 3; sleep 1.5
    kill -TERM $game; wait $game`;
  const run = spawnSync('xvfb-run', ['-a', 'sh', '-c', script, 'sh', directory, binary, recording],
    { encoding: 'utf8', timeout: 60000 });
  assert.equal(run.status, 0, `the window run failed: ${run.stderr} ${readFileSync(join(directory, 'stderr'), 'utf8')}`);
  const text = readFileSync(recording, 'utf8');
  assert.match(text, /\nkey \d+ 3\n/);
  assert.match(text, /\nquit \d+ \d+ \d+\n$/);
  const link = `${server.url}#replay=${Buffer.from(text).toString('base64url')}`;
  const viewer = await openPage(browser, link);
  await started(viewer.page);
  // Replayed to where the window was stopped, the page's program stops too.
  await viewer.page.waitForFunction(() => window.quandelmorix.ended() !== null, null, { timeout: 30000 });
  await sameScreen(viewer.page, replay('from-window', text).shot);
  await viewer.context.close();
});

await check('the touch strip\'s keys reach the game as keystrokes', async () => {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 }, hasTouch: true, isMobile: true });
  const touch = await context.newPage();
  await touch.goto(server.url);
  await started(touch);
  assert.equal(await touch.isVisible('#touch'), true, 'no strip of keys on a touch screen');
  await sleep(1000);
  await touch.tap('#touch button[data-code="Enter"]');  // the title picture
  await sleep(2500);
  await touch.tap('#touch button[data-code="Digit3"]');
  await sleep(500);
  const text = await touch.evaluate(() => window.quandelmorix.recording());
  assert.match(text, /\nkey \d+ enter\n(.|\n)*\nkey \d+ 3\n/);
  await context.close();
});

await check('the GPU draws the screen with the look of the window\'s scaler, at every pixel and size', async () => {
  // The title picture, in both of the page's ways of drawing it.
  const read = async (query, viewport) => {
    const viewer = await openPage(browser, server.url + query, { viewport });
    await started(viewer.page);
    await sleep(1500);
    const result = await canvasBytes(viewer.page);
    await viewer.context.close();
    return result;
  };
  for (const viewport of [{ width: 1280, height: 800 }, { width: 700, height: 500 }, { width: 1913, height: 1131 }]) {
    const gpu = await read('?renderer=webgl', viewport);
    const cpu = await read('?renderer=2d', viewport);
    assert.equal(gpu.renderer, 'webgl');
    assert.equal(cpu.renderer, '2d');
    assert.deepEqual([gpu.width, gpu.height], [cpu.width, cpu.height]);
    let worst = 0;
    for (let i = 0; i < gpu.data.length; ++i) worst = Math.max(worst, Math.abs(gpu.data[i] - cpu.data[i]));
    assert.ok(worst <= 1, `a pixel differs by ${worst} at ${viewport.width}x${viewport.height}`);
  }
});

await check('links that do not fit are refused in one line naming it, and the game starts', async () => {
  const bad = Buffer.from('quandelmorix recording 1\nclock 1.00\nhop 3\n').toString('base64url');
  const cases = [
    ['#replay=' + bad, /^the link's recording:3: unknown command "hop"/],
    ['#replay=!!!', /^The link's recording is not base64url-encoded UTF-8 text; the game starts as usual\.$/],
  ];
  for (const [hash, expected] of cases) {
    const viewer = await openPage(browser, server.url + hash);
    await started(viewer.page);
    await sleep(1500);
    const line = await notice(viewer.page);
    assert.match(line, expected);
    assert.ok(!line.includes('\n'));
    // The title picture is up: the screen is not black.
    const pixels = await canvasPixels(viewer.page, 320, 200);
    assert.ok(pixels.some((p) => p !== 0), 'the game did not start');
    await viewer.context.close();
  }
});

await check('storage the browser refuses leaves the game playable, and says so', async () => {
  const viewer = await openPage(browser, server.url, {
    init: () => Object.defineProperty(window, 'indexedDB', { get() { throw new Error('refused'); } }),
  });
  await started(viewer.page);
  await sleep(1500);
  assert.equal(await notice(viewer.page), 'This browser refuses the page its storage: the best score will not be kept.');
  await viewer.page.keyboard.press('Space');
  await sleep(2500);
  const pixels = await canvasPixels(viewer.page, 640, 200);
  assert.ok(pixels.some((p) => p !== pixels[0]), 'the menu is not shown');
  await viewer.context.close();
});

await check('a page opened from file:// says it must be served', async () => {
  const copy = join(scratch, 'site');
  rmSync(copy, { recursive: true, force: true });
  mkdirSync(copy);
  for (const f of ['index.html', 'page.js', 'page.css', 'quandelmorix.js', 'quandelmorix.wasm']) copyFileSync(join(site, f), join(copy, f));
  const viewer = await openPage(browser, pathToFileURL(join(copy, 'index.html')).href);
  await sleep(1000);
  assert.match(await notice(viewer.page), /^This page must be served over HTTP/);
  await viewer.context.close();
});

await browser.close();
server.close();
finish();
