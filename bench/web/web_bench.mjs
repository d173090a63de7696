// The browser page in Debian's headless Chromium: the frame interval in
// play (mean and 99th percentile of the deviation from 16 speaker periods,
// 27.4627 ms), the renderer process's CPU while playing and while the menu
// waits for a key, the time from navigation to the title picture, and what
// the page transfers, gzipped. Games are played until enough frames of
// play are gathered.
//   node web_bench.mjs SITE_FOLDER [--frames N] [--menu SECONDS] [--viewport WxH] [--query QUERY]
// --query renderer=webgl measures the GPU's drawing (the default in
// headless Chromium, whose WebGL is software, is the program's scaler).
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { launch, openPage, serve, sleep, started } from '../../tests/web/harness.mjs';

const args = process.argv.slice(2);
const site = args[0];
if (!site) {
  console.error('usage: node web_bench.mjs SITE_FOLDER [--frames N] [--menu SECONDS]');
  process.exit(2);
}
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i > 0 && i + 1 < args.length ? Number(args[i + 1]) : fallback;
};
const wantedFrames = option('--frames', 1000);
const menuSeconds = option('--menu', 10);
// The window's default: a picture of 960 x 720, with the page's bar below.
const [viewWidth, viewHeight] = (args.includes('--viewport') ? args[args.indexOf('--viewport') + 1] : '960x756')
  .split('x').map(Number);
const query = args.includes('--query') ? `?${args[args.indexOf('--query') + 1]}` : '';
// 16 periods of the speaker's timer, 2048 / 1,193,182 s each.
const frameMs = (16 * 2048 * 1000) / 1193182;

const server = await serve(site);
const browser = await launch();
const ticksPerSecond = 100;  // USER_HZ, as /proc/PID/stat counts

// The browser's processes of one type (renderer, gpu-process), by their
// command lines.
function processes(type) {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (cmdline.includes(`--type=${type}`) && !cmdline.includes('--extension-process')) pids.push(Number(entry));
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
// The share of a core the renderers of `pids` took over `body`.
async function cpuShare(pids, body) {
  const before = pids.map(cpuTicks);
  const began = performance.now();
  await body();
  const seconds = (performance.now() - began) / 1000;
  const used = pids.map(cpuTicks).reduce((sum, t, i) => sum + t - before[i], 0) / ticksPerSecond;
  return used / seconds;
}

const transferred = new Set();
const intervals = [];
const playCpu = [];
const gpuCpu = [];
let menuCpu = null;
const titles = [];
let renderer = '';
let picture = '';

for (let game = 0; intervals.length < wantedFrames && game < 20; ++game) {
  const before = new Set(renderers());
  const { context, page } = await openPage(browser, server.url + query, {
    viewport: { width: viewWidth, height: viewHeight },
    onResponse: (r) => { if (r.url().startsWith(server.url)) transferred.add(new URL(r.url()).pathname); },
  });
  await started(page);
  await page.waitForFunction(() => window.quandelmorix.firstPicture() !== null, null, { timeout: 10000 });
  titles.push(await page.evaluate(() => window.quandelmorix.firstPicture()));
  renderer = await page.evaluate(() => window.quandelmorix.renderer());
  picture = await page.evaluate(() => `${document.getElementById('screen').width}x${document.getElementById('screen').height}`);
  const pids = renderers().filter((p) => !before.has(p));
  await page.keyboard.press('Space');
  await sleep(2500);
  if (game === 0) {
    // The menu waits for a key.
    menuCpu = await cpuShare(pids, () => sleep(menuSeconds * 1000));
  }
  await page.keyboard.press('1');
  await sleep(500);
  await page.keyboard.press('3');
  const from = await page.evaluate(() => window.quandelmorix.frames().length);
  let to = from;
  const gpuBefore = processes('gpu-process').map(cpuTicks);
  const gpuBegan = performance.now();
  playCpu.push(await cpuShare(pids, async () => {
    // Play lasts until the game-over tune starts.
    await page.waitForFunction(() => window.quandelmorix.tones().some((t) => Math.abs(t.frequency - 415) < 2),
      null, { timeout: 120000, polling: 100 });
    to = await page.evaluate(() => window.quandelmorix.frames().length);
  }));
  gpuCpu.push(processes('gpu-process').map(cpuTicks).reduce((sum, t, i) => sum + t - (gpuBefore[i] || t), 0) /
    ticksPerSecond / ((performance.now() - gpuBegan) / 1000));
  const frames = await page.evaluate(() => window.quandelmorix.frames());
  // The first frames follow the key; the last the ball's loss.
  for (let i = from + 5; i < to - 5; ++i) intervals.push(frames[i] - frames[i - 1]);
  await context.close();
}
await browser.close();
server.close();

let transfer = 0;
for (const path of transferred) transfer += gzipSync(readFileSync(join(site, path === '/' ? 'index.html' : path)), { level: 9 }).length;

const mean = intervals.reduce((a, b) => a + b, 0) / intervals.length;
const deviations = intervals.map((i) => Math.abs(i - frameMs)).sort((a, b) => a - b);
const p99 = deviations[Math.min(deviations.length - 1, Math.floor(deviations.length * 0.99))];
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

const rows = [
  ['frames of play', `${intervals.length} (${renderer}, picture ${picture})`, '>= 1000'],
  ['frame interval, mean', `${mean.toFixed(4)} ms (${(((mean - frameMs) / frameMs) * 100).toFixed(3)} %)`,
    `${frameMs.toFixed(4)} ms +- 0.1 %`],
  ['frame interval, p99 deviation', `${p99.toFixed(2)} ms`, '<= 1.5 ms'],
  ['renderer CPU, playing', `${(median(playCpu) * 100).toFixed(1)} % of a core`, '<= 10 %'],
  ['GPU process CPU, playing', `${(median(gpuCpu) * 100).toFixed(1)} % of a core`, '(not a target)'],
  ['renderer CPU, menu waiting', `${(menuCpu * 100).toFixed(2)} % of a core`, '<= 1 %'],
  ['navigation to title picture', `${median(titles).toFixed(0)} ms`, '< 1000 ms'],
  ['transfer, gzipped', `${(transfer / 1024).toFixed(1)} KB (${[...transferred].join(' ')})`, '< 150 KB'],
];
for (const [what, value, target] of rows) console.log(`${what.padEnd(32)} ${value.padEnd(48)} target ${target}`);
