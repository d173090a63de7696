// Seeking a steered replay on the page, in Debian's headless Chromium: a
// link's recording (tests/data/recordings/demo.rec, or RECORDING), paused,
// then a seek to its end and one back to its middle, each timed from the
// command to the page's hearing that the replay stands there; the median
// and the slowest of RUNS runs. Target: 100 ms a seek.
//   node seek_bench.mjs SITE_FOLDER [RECORDING] [--runs N]
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, openPage, serve, started } from '../../tests/end_to_end/page/harness.mjs';

const args = process.argv.slice(2);
const usage = 'usage: node seek_bench.mjs SITE_FOLDER [RECORDING] [--runs N]';
const runsAt = args.indexOf('--runs');
const runs = runsAt >= 0 ? Number(args[runsAt + 1]) : 15;
const [site, recordingFile] = args.filter((a, i) => runsAt < 0 || (i !== runsAt && i !== runsAt + 1));
if (!site || !(runs >= 1 && runs <= 1000)) {
  console.error(usage);
  process.exit(2);
}
const top = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const recording = readFileSync(recordingFile || join(top, 'tests', 'data', 'recordings', 'demo.rec'), 'utf8');
const kTargetMs = 100;

const server = await serve(site);
const browser = await launch();
const { page, errors } = await openPage(browser, `${server.url}#replay=${Buffer.from(recording).toString('base64url')}`);
await started(page);
await page.waitForFunction(() => { const d = window.quandelmorix.deck(); return d && d.mode === 'playing'; }, null,
  { timeout: 60000 });
await page.click('#deck-pause');
await page.waitForFunction(() => window.quandelmorix.deck().mode === 'paused');
const length = (await page.evaluate(() => window.quandelmorix.deck())).length;

// One seek made as the page's controls make it, timed inside the page.
const seek = (how, target) => page.evaluate(async ([h, t]) => {
  const began = performance.now();
  if (h === 'end') {
    document.querySelector('#deck button[data-steer="ToEnd"]').click();
  } else {
    const bar = document.getElementById('deck-seek');
    bar.value = String(t);
    bar.dispatchEvent(new Event('change'));
  }
  const arrived = () => {
    const d = window.quandelmorix.deck();
    return h === 'end' ? d.mode === 'end' : d.mode === 'paused' && d.position >= t && d.position < t + 1;
  };
  const channel = new MessageChannel();
  await new Promise((resolve, reject) => {
    const look = () => {
      if (arrived()) resolve();
      else if (performance.now() - began > 30000) reject(new Error(`no ${h} seek in 30 s`));
      else channel.port2.postMessage(0);
    };
    channel.port1.onmessage = look;
    look();
  });
  return performance.now() - began;
}, [how, target]);

const toEnd = [];
const toMiddle = [];
for (let i = 0; i < runs; ++i) {
  toEnd.push(await seek('end'));
  toMiddle.push(await seek('middle', length / 2));
}
const median = (list) => {
  const sorted = list.slice().sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
console.log(`seek on the page, a recording of ${length.toFixed(2)} s of play, ${runs} runs:`);
let over = false;
for (const [name, list] of [['to its end', toEnd], ['back to its middle', toMiddle]]) {
  const m = median(list);
  over ||= m > kTargetMs;
  console.log(`  ${name.padEnd(20)} median ${m.toFixed(1).padStart(7)} ms, slowest ${Math.max(...list).toFixed(1).padStart(7)} ms` +
    `  (target ${kTargetMs} ms${m > kTargetMs ? ': MISSED' : ''})`);
}
if (errors.length > 0) console.log(`page errors: ${errors.join('; ')}`);
await browser.close();
server.close();
process.exit(errors.length > 0 ? 1 : 0);
