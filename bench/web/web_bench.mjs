// The browser page in Debian's headless Chromium: the frame interval in
// play (mean and 99th percentile of the deviation from 16 speaker periods,
// 27.4627 ms), the renderer process's CPU while playing and while the menu
// waits for a key, the time from navigation to the title picture, and what
// the page transfers, gzipped.
// Play is measured twice: in one long game, held going by the cheat mode
// (the ball parked on the floor clamp while the slabs go on rising), and
// over whole short games, set-up and loss included, as a player who does
// not steer gets them. Beside the frame deviation stands that of a page
// that does nothing but set its timers as the program does: the floor
// this browser on this machine puts under it.
//   node web_bench.mjs SITE_FOLDER [--steady SECONDS] [--games N] [--menu SECONDS] [--viewport WxH]
//                      [--query QUERY] [--rounds N] [--cores N]
// --query renderer=webgl measures the GPU's drawing (the default in
// headless Chromium, whose WebGL is software, is the program's scaler).
// --rounds N measures it all N times and shows the medians: on a shared
// machine one round's deviations follow the others' work. --cores N runs
// the benchmark and the browser on N of the machine's processors, as on a
// machine of N cores.
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { launch, openPage, serve, sleep, started } from '../../tests/end_to_end/page/harness.mjs';

const args = process.argv.slice(2);
const site = args[0];
const usage = 'usage: node web_bench.mjs SITE_FOLDER [--steady SECONDS] [--games N] [--menu SECONDS] ' +
  '[--viewport WxH] [--query QUERY] [--rounds N] [--cores N]';
if (!site) {
  console.error(usage);
  process.exit(2);
}
const option = (name, fallback, low = 0, high = 3600, whole = false) => {
  const i = args.indexOf(name);
  if (i < 0) return fallback;
  const value = Number(args[i + 1]);
  if (!(value >= low && value <= high) || (whole && !Number.isInteger(value))) {
    console.error(`${name} takes a${whole ? ' whole' : ''} number from ${low} to ${high}; ${usage}`);
    process.exit(2);
  }
  return value;
};
const steadySeconds = option('--steady', 40);
const games = option('--games', 4);
const menuSeconds = option('--menu', 10);
const rounds = option('--rounds', 1, 1, 99, true);
// The processors this process may run on (its affinity), as a list.
function allowedProcessors() {
  const line = readFileSync('/proc/self/status', 'utf8').split('\n').find((l) => l.startsWith('Cpus_allowed_list:'));
  const list = [];
  for (const part of line.split(':')[1].trim().split(',')) {
    const [from, to] = part.split('-').map(Number);
    for (let cpu = from; cpu <= (to === undefined ? from : to); ++cpu) list.push(cpu);
  }
  return list;
}
const processors = allowedProcessors();
const cores = option('--cores', 0, 1, 4096, true);
if (cores > 0 && process.env.QX_BENCH_CORES === undefined) {
  if (cores > processors.length) {
    console.error(`--cores ${cores}: this machine lets the benchmark run on ${processors.length}`);
    process.exit(2);
  }
  // Everything started from here on inherits the processors: Chromium's
  // processes and their threads share them as on a smaller machine.
  const chosen = processors.slice(0, cores).join(',');
  const run = spawnSync('taskset', ['-c', chosen, process.execPath, ...process.argv.slice(1)],
    { stdio: 'inherit', env: { ...process.env, QX_BENCH_CORES: chosen } });
  if (run.error) {
    console.error(`--cores needs taskset (util-linux): ${run.error.message}`);
    process.exit(2);
  }
  process.exit(run.status === null ? 1 : run.status);
}
// The window's default: a picture of 960 x 720, with the page's bar below.
const [viewWidth, viewHeight] = (args.includes('--viewport') ? args[args.indexOf('--viewport') + 1] : '960x756')
  .split('x').map(Number);
const query = args.includes('--query') ? `?${args[args.indexOf('--query') + 1]}` : '';
// 16 periods of the speaker's timer, 2048 / 1,193,182 s each.
const frameMs = (16 * 2048 * 1000) / 1193182;

const server = await serve(site);
const browser = await launch();
const ticksPerSecond = 100;  // USER_HZ, as /proc/PID/stat counts

// Whether `pid` was started by this benchmark (its browser's processes):
// on a shared machine other people's browsers run too.
function ours(pid) {
  for (let at = pid, steps = 0; at > 1 && steps < 64; ++steps) {
    if (at === process.pid) return true;
    const stat = readFileSync(`/proc/${at}/stat`, 'utf8');
    at = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  }
  return false;
}
// This browser's processes of one type (renderer, gpu-process), by their
// command lines.
function processes(type) {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (cmdline.includes(`--type=${type}`) && !cmdline.includes('--extension-process') && ours(Number(entry))) {
        pids.push(Number(entry));
      }
    } catch (e) { /* gone */ }
  }
  return pids;
}
const renderers = () => processes('renderer');
function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);  // utime + stime
}
// The share of a core the renderers of `pids` took over `body`; with
// `into`, the seconds of CPU and of time are also added there.
async function cpuShare(pids, body, into) {
  const before = pids.map(cpuTicks);
  const began = performance.now();
  await body();
  const seconds = (performance.now() - began) / 1000;
  const used = pids.map(cpuTicks).reduce((sum, t, i) => sum + t - before[i], 0) / ticksPerSecond;
  if (into) {
    into.used += used;
    into.seconds += seconds;
  }
  return used / seconds;
}

const transferred = new Set();
// Each round's figures; `intervals` pools the frames of every round.
const intervals = [];
const measured = [];
let round = null;
const titles = [];
let renderer = '';
let picture = '';

const lossTune = () => window.quandelmorix.tones().some((t) => Math.abs(t.frequency - 415) < 2);
// The frames shown between two moments, less the first few after a key
// and the last few before a loss.
async function framesBetween(page, from, to) {
  const frames = await page.evaluate(() => window.quandelmorix.frames());
  for (let i = from + 5; i < to - 5; ++i) {
    intervals.push(frames[i] - frames[i - 1]);
    round.intervals.push(frames[i] - frames[i - 1]);
  }
}

// One page: the title, then (`cheat`) the cheat key during the speed
// calibration, the menu, difficulty 3; `body` plays.
async function onePage(cheat, body) {
  const before = new Set(renderers());
  const { context, page } = await openPage(browser, server.url + query, {
    viewport: { width: viewWidth, height: viewHeight },
    init: () => { window.quandelmorixCountsFrames = true; },
    onResponse: (r) => { if (r.url().startsWith(server.url)) transferred.add(new URL(r.url()).pathname); },
  });
  await started(page);
  await page.waitForFunction(() => window.quandelmorix.firstPicture() !== null, null, { timeout: 10000 });
  titles.push(await page.evaluate(() => window.quandelmorix.firstPicture()));
  renderer = await page.evaluate(() => window.quandelmorix.renderer());
  picture = await page.evaluate(() => `${document.getElementById('screen').width}x${document.getElementById('screen').height}`);
  const pids = renderers().filter((p) => !before.has(p));
  await page.keyboard.press('Space');
  if (cheat) {
    // The calibration reads a key now and then; the cheat key is typed
    // until it is surely over.
    for (let k = 0; k < 50; ++k) {
      await page.keyboard.press('x');
      await sleep(20);
    }
  }
  await sleep(2500);
  await body(page, pids);
  await context.close();
}
const framesSoFar = (page) => page.evaluate(() => window.quandelmorix.frames().length);

// The floor of the frame deviation in this browser on this machine: a page
// that does nothing but wake at the frames' deadlines, through the
// browser's timers alone (whole milliseconds, rounded up).
async function bareTimerIntervals() {
  const { context, page } = await openPage(browser, 'about:blank');
  const stamps = await page.evaluate((ms) => new Promise((resolve) => {
    const stamps = [];
    const start = performance.now();
    const next = () => {
      const now = performance.now();
      stamps.push(now);
      if (stamps.length > 1010) {
        resolve(stamps);
        return;
      }
      setTimeout(next, Math.ceil(start + stamps.length * ms - now));
    };
    setTimeout(next, Math.ceil(ms));
  }), frameMs);
  await context.close();
  return stamps.slice(6).map((t, i) => t - stamps[i + 5]);
}

const p99Of = (list) => {
  const sorted = list.map((i) => Math.abs(i - frameMs)).sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.99))];
};

for (let r = 0; r < rounds; ++r) {
  round = { intervals: [], steadyCpu: null, steadyGpu: null, menuCpu: null, whole: { used: 0, seconds: 0, games: 0 } };
  // The long game, and the menu before it.
  await onePage(true, async (page, pids) => {
    round.menuCpu = await cpuShare(pids, () => sleep(menuSeconds * 1000));
    await page.keyboard.press('1');
    await sleep(500);
    await page.keyboard.press('3');
    await sleep(300);
    // "K" moves the ball down by 20 in each frame that reads one, until the
    // floor clamp holds it for good.
    for (let k = 0; k < 8; ++k) await page.keyboard.press('Shift+K');
    await sleep(1000);
    const from = await framesSoFar(page);
    const gpuBefore = processes('gpu-process').map(cpuTicks);
    const began = performance.now();
    round.steadyCpu = await cpuShare(pids, () => sleep(steadySeconds * 1000));
    round.steadyGpu = processes('gpu-process').map(cpuTicks).reduce((sum, t, i) => sum + t - (gpuBefore[i] || t), 0) /
      ticksPerSecond / ((performance.now() - began) / 1000);
    if (await page.evaluate(lossTune)) throw new Error('the long game was lost: the floor clamp did not hold the ball');
    await framesBetween(page, from, await framesSoFar(page));
  });

  // Whole games, with no key in play. Whole games are short (a few seconds
  // each): their CPU is taken over all of them together.
  for (let game = 0; game < games; ++game) {
    await onePage(false, async (page, pids) => {
      await page.keyboard.press('1');
      await sleep(500);
      const from = await framesSoFar(page);
      let to = from;
      ++round.whole.games;
      await cpuShare(pids, async () => {
        await page.keyboard.press('3');
        // Play lasts until the game-over tune starts.
        await page.waitForFunction(lossTune, null, { timeout: 120000, polling: 250 });
        to = await framesSoFar(page);
      }, round.whole);
      await framesBetween(page, from, to);
    });
  }
  round.timerIntervals = await bareTimerIntervals();
  round.p99 = p99Of(round.intervals);
  round.bareP99 = p99Of(round.timerIntervals);
  measured.push(round);
  if (rounds > 1) {
    console.log(`round ${r + 1} of ${rounds}: frame p99 deviation ${round.p99.toFixed(2)} ms, bare timer page ` +
      `${round.bareP99.toFixed(2)} ms, ${(round.p99 / round.bareP99).toFixed(2)}x`);
  }
}
await browser.close();
server.close();

let transfer = 0;
for (const path of transferred) transfer += gzipSync(readFileSync(join(site, path === '/' ? 'index.html' : path)), { level: 9 }).length;

const mean = intervals.reduce((a, b) => a + b, 0) / intervals.length;
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
// The median of a figure over the rounds (of those that have it).
const overRounds = (figure) => {
  const values = measured.map(figure).filter((v) => v !== null);
  return values.length === 0 ? null : median(values);
};
const p99 = overRounds((m) => m.p99);
const bareP99 = overRounds((m) => m.bareP99);
const ratio = overRounds((m) => m.p99 / m.bareP99);
const wholeShare = overRounds((m) => (m.whole.seconds > 0 ? m.whole.used / m.whole.seconds : null));
const wholeSeconds = measured.reduce((sum, m) => sum + m.whole.seconds, 0);

const percent = (share, digits = 1) => (share === null ? '-' : `${(share * 100).toFixed(digits)} % of a core`);
const of = rounds > 1 ? `, median of ${rounds} rounds` : '';
const where = process.env.QX_BENCH_CORES === undefined ? `${processors.length} processors` :
  `processors ${process.env.QX_BENCH_CORES} only`;
const rows = [
  ['frames of play', `${intervals.length} (${renderer}, picture ${picture}, ${where})`, '>= 1000'],
  ['frame interval, mean', `${mean.toFixed(4)} ms (${(((mean - frameMs) / frameMs) * 100).toFixed(3)} %)`,
    `${frameMs.toFixed(4)} ms +- 0.1 %`],
  ['frame interval, p99 deviation', `${p99.toFixed(2)} ms${of}`, '<= 1.5 ms'],
  ['  a bare timer page, p99', `${bareP99.toFixed(2)} ms (${measured[0].timerIntervals.length} wakes${of})`,
    '(this browser\'s floor)'],
  ['  the frames / the bare page', `${ratio.toFixed(2)}x${rounds > 1 ? ' (median of the rounds\' ratios)' : ''}`,
    '<= 1.2x'],
  ['renderer CPU, playing', `${percent(overRounds((m) => m.steadyCpu))} (${steadySeconds} s of one game${of})`,
    '<= 10 %'],
  ['renderer CPU, whole games',
    `${percent(wholeShare)} (${measured.reduce((sum, m) => sum + m.whole.games, 0)} games, ` +
    `${wholeSeconds.toFixed(0)} s${of})`,
    '<= 10 %'],
  ['GPU process CPU, playing', percent(overRounds((m) => m.steadyGpu)), '(not a target)'],
  ['renderer CPU, menu waiting', percent(overRounds((m) => m.menuCpu), 2), '<= 1 %'],
  ['navigation to title picture', `${median(titles).toFixed(0)} ms`, '< 1000 ms'],
  ['transfer, gzipped', `${(transfer / 1000).toFixed(1)} kB (${[...transferred].join(' ')})`, '<= 100 kB'],
];
for (const [what, value, target] of rows) console.log(`${what.padEnd(32)} ${value.padEnd(48)} target ${target}`);
