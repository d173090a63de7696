// Makes the recordings of this folder again: random visits from a fixed
// seed, played with real key events (xdotool) in the window on a virtual X
// server of its own and written with --record, each from a game directory
// holding the title picture and, for the "beaten" ones, a best score to
// beat (NAME.start.tzl, kept beside the recording). Each is then checked to
// replay headless to its own end.
//
// Made in the window, not headless: a recording places keys by keyboard
// reads, and where the program only waits for a key the headless runner
// counts a read as 10 us of virtual time while the window and the page wait
// up to 0.1 s on each, so that a second at a headless title picture would
// take hours to replay in real time. The keys' moments here are real ones,
// so a remade corpus is alike, not the same to the byte.
//   node make_corpus.mjs QUANDELMORIX_BINARY [SEED]
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startX } from '../../../end_to_end/page/xvfb.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const top = join(here, '..', '..', '..', '..');
const [binary, seedText = '20'] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node make_corpus.mjs QUANDELMORIX_BINARY [SEED]');
  process.exit(2);
}

// mulberry32: small, and the same everywhere.
let state = Number(seedText) >>> 0;
function random() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const between = (low, high) => low + random() * (high - low);
const whole = (low, high) => Math.floor(between(low, high + 1));
const pick = (items) => items[Math.floor(random() * items.length)];

// A visit is a list of steps: ['sleep', s], ['key', name], ['hold', name,
// s], ['type', text]; it ends with 'term' (SIGTERM, as a desktop closes
// the window) or 'leave' (the menu's 4; the program ends by itself).
function title(steps) {
  steps.push(['sleep', between(0.6, 2)], ['key', pick(['space', 'Return', 'x', 'Escape'])]);
  // The speed calibration, then the menu.
  steps.push(['sleep', between(2.6, 3.4)]);
}
function browse(steps) {
  const choice = pick(['2', '3']);
  steps.push(['key', choice]);
  for (let i = choice === '2' ? whole(1, 3) : 1; i > 0; --i) {
    steps.push(['sleep', between(0.5, 1.6)], ['key', pick(['space', 'Return', 'q'])]);
  }
  steps.push(['sleep', between(0.6, 1.2)]);
}
function startGame(steps) {
  steps.push(['key', '1'], ['sleep', between(0.3, 0.9)], ['key', String(whole(1, 5))], ['sleep', between(0.4, 1)]);
}
// Steps, and keys held so that the keyboard repeats them.
function play(steps, moves) {
  for (let i = 0; i < moves; ++i) {
    const key = pick(['a', 'd', 'a', 'd', 'Left', 'Right', 'space']);
    if (random() < 0.35) steps.push(['hold', key, between(0.3, 1.5)]);
    else steps.push(['key', key]);
    steps.push(['sleep', between(0.05, 0.4)]);
  }
}
function aName() {
  const letters = Array.from('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789');
  let name = '';
  for (let i = whole(1, 10); i > 0; --i) name += pick(letters);
  return name;
}
// To the loss of the ball, "OH NO!" answered and a name typed.
function toTheEnd(steps) {
  steps.push(['sleep', between(13, 16)], ['key', 'space'], ['sleep', between(2.2, 2.8)], ['type', aName()]);
  if (random() < 0.5) steps.push(['key', 'BackSpace']);
  steps.push(['key', 'Return'], ['sleep', between(1, 2)]);
}

const kinds = [
  ['menu', (s) => { title(s); browse(s); return 'term'; }],
  ['menu', (s) => { title(s); browse(s); browse(s); return 'term'; }],
  ['title', (s) => { s.push(['sleep', between(0.8, 2)]); return 'term'; }],
  ['calibration', (s) => { s.push(['sleep', between(0.8, 1.5)], ['key', 'space'], ['sleep', between(0.5, 1.5)]); return 'term'; }],
  ['leave', (s) => { title(s); s.push(['key', '4']); return 'leave'; }],
  ['leave', (s) => { title(s); browse(s); s.push(['key', '4']); return 'leave'; }],
  ['midplay', (s) => { title(s); startGame(s); play(s, whole(3, 10)); return 'term'; }],
  ['midplay', (s) => { title(s); startGame(s); play(s, whole(8, 16)); return 'term'; }],
  ['midplay', (s) => { title(s); browse(s); startGame(s); play(s, whole(4, 10)); return 'term'; }],
  ['difficulty', (s) => { title(s); s.push(['key', '1'], ['sleep', between(0.5, 1.5)]); return 'term'; }],
  ['best', (s) => { title(s); startGame(s); play(s, whole(2, 6)); toTheEnd(s); return 'term'; }],
  ['best', (s) => { title(s); startGame(s); play(s, whole(2, 6)); toTheEnd(s); s.push(['key', 'space'], ['sleep', 1]); return 'term'; }],
  ['best', (s) => { title(s); browse(s); startGame(s); play(s, whole(2, 8)); toTheEnd(s); return 'term'; }],
  ['best', (s) => { title(s); startGame(s); toTheEnd(s); s.push(['key', 'space'], ['sleep', 1.5], ['key', '3'], ['sleep', 1]); return 'term'; }],
  ['best', (s) => { title(s); startGame(s); play(s, whole(1, 4)); toTheEnd(s); s.push(['key', 'space'], ['sleep', 1.5], ['key', '4']); return 'leave'; }],
  ['beaten', (s) => { title(s); s.push(['key', '3'], ['sleep', between(0.8, 1.5)]); return 'term'; }],
  ['beaten', (s) => { title(s); startGame(s); play(s, whole(2, 6)); toTheEnd(s); return 'term'; }],
  ['beaten', (s) => { title(s); startGame(s); play(s, whole(4, 10)); return 'term'; }],
  ['beaten', (s) => { title(s); startGame(s); play(s, whole(1, 4)); toTheEnd(s); s.push(['key', 'space'], ['sleep', 1.5], ['key', '3'], ['sleep', 1]); return 'term'; }],
  ['held', (s) => { title(s); startGame(s); for (let i = whole(2, 4); i > 0; --i) s.push(['hold', pick(['a', 'd']), between(0.8, 2)], ['sleep', 0.2]); return 'term'; }],
];

const sleep = (s) => new Promise((resolve) => setTimeout(resolve, s * 1000));
const scratch = mkdtempSync(join(tmpdir(), 'quandelmorix-corpus-'));
const demoBest = join(top, 'tests', 'data', 'recordings', 'demo.TazelDat.tzl');
const visits = kinds.map(([kind, make], i) => {
  const steps = [];
  const end = make(steps);
  return { name: `${String(i + 1).padStart(2, '0')}-${kind}`, kind, steps, end };
});

async function record(visit, display) {
  const x = (...args) => spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  const directory = join(scratch, visit.name);
  rmSync(directory, { recursive: true, force: true });
  mkdirSync(directory, { recursive: true });
  copyFileSync(join(top, 'assets', 'Tazels.efx'), join(directory, 'Tazels.efx'));
  const start = join(here, `${visit.name}.start.tzl`);
  rmSync(start, { force: true });
  if (visit.kind === 'beaten') {
    copyFileSync(demoBest, start);
    copyFileSync(start, join(directory, 'TazelDat.tzl'));
  }
  const recording = join(here, `${visit.name}.rec`);
  const game = spawn(binary, ['--no-settings', '--mute', '--dir', directory, '--record', recording],
    { env: { ...process.env, DISPLAY: display, SDL_AUDIODRIVER: 'dummy', XDG_CONFIG_HOME: join(directory, 'config') },
      stdio: ['ignore', 'ignore', 'inherit'] });
  const ended = new Promise((resolve) => game.on('exit', () => resolve()));
  const window = x('search', '--sync', '--onlyvisible', '--name', '^Quandelmorix!$').stdout.trim().split('\n')[0];
  x('windowfocus', '--sync', window);
  for (const [what, a, b] of visit.steps) {
    if (what === 'sleep') await sleep(a);
    else if (what === 'key') x('key', a);
    else if (what === 'type') x('type', '--delay', '60', a);
    else if (what === 'hold') {
      x('keydown', a);
      await sleep(b);
      x('keyup', a);
    }
  }
  if (visit.end === 'leave') {
    const left = await Promise.race([ended.then(() => true), sleep(3).then(() => false)]);
    // The program may hold its last screen for the player.
    if (!left) game.kill('SIGTERM');
  } else {
    await sleep(0.3);
    game.kill('SIGTERM');
  }
  const [code, signal] = await ended.then(() => [game.exitCode, game.signalCode]);
  const how = signal ? `by ${signal}` : `with status ${code}`;
  // It replays headless to its own end, without a word.
  const replayed = join(scratch, `${visit.name}.replayed`);
  rmSync(replayed, { recursive: true, force: true });
  mkdirSync(replayed);
  copyFileSync(join(top, 'assets', 'Tazels.efx'), join(replayed, 'Tazels.efx'));
  if (existsSync(start)) copyFileSync(start, join(replayed, 'TazelDat.tzl'));
  const text = join(scratch, `${visit.name}.txt`);
  const run = spawnSync(binary, ['--headless', '--replay', recording, '--dir', replayed, '--end-text', text],
    { encoding: 'utf8' });
  const best = existsSync(join(replayed, 'TazelDat.tzl')) ? readFileSync(join(replayed, 'TazelDat.tzl')) : null;
  const last = existsSync(text) ? readFileSync(text, 'utf8').split('\n').map((l) => l.trim()).filter((l) => l).slice(-2) : [];
  const fine = run.status === 0 && run.stderr === '';
  console.log(`${visit.name}: ${fine ? 'replays headless' : `REPLAY FAILS (${run.status}): ${run.stderr.trim()}`}; ` +
    `best score ${best ? JSON.stringify(best.subarray(0, 10).toString('latin1').replace(/\0/g, '')) : 'none'}; ` +
    `ends on ${JSON.stringify(last)}`);
  // Without a quit line the program ended by itself before it was stopped.
  const quit = /\nquit \d+ \d+ \d+\n$/.test(readFileSync(recording, 'utf8'));
  console.log(`${visit.name}: the window ended ${how}, ${quit ? 'stopped' : 'by the program\'s own end'}`);
  return fine;
}

const workers = Number(process.env.QX_CORPUS_WORKERS || 4);
const servers = await Promise.all(Array.from({ length: workers }, startX));
let next = 0;
const results = [];
await Promise.all(servers.map(async (server) => {
  for (let i = next++; i < visits.length; i = next++) results[i] = await record(visits[i], server.display);
}));
for (const server of servers) server.stop();
rmSync(scratch, { recursive: true, force: true });
process.exit(results.every((r) => r) ? 0 : 1);
