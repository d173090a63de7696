// Sound: the program's samples played by an audio worklet, the volume and
// the mute button, which the browser's local storage keeps, and the tones
// the program asked for, kept for the page's tests.
import { $ } from './elements.js';
import { clearLasting, sayLasting } from './messages.js';

// The local storage, where the browser lets the page have one.
const store = (() => {
  try {
    const s = window.localStorage;
    s.getItem('quandelmorix.volume');
    return s;
  } catch (e) {
    return null;
  }
})();

// The samples come from the program; a worklet plays them in order, and
// silence when it has none.
const workletSource = `
  class Speaker extends AudioWorkletProcessor {
    constructor() {
      super();
      this.chunks = [];
      this.offset = 0;
      this.queued = 0;
      this.seq = 0;
      this.calls = 0;
      this.port.onmessage = (e) => {
        this.seq = e.data.seq;
        // At most a second waits: more is a program far ahead of the output.
        if (this.queued + e.data.samples.length > sampleRate) return;
        this.chunks.push(e.data.samples);
        this.queued += e.data.samples.length;
      };
    }
    process(inputs, outputs) {
      const out = outputs[0][0];
      let i = 0;
      while (i < out.length && this.chunks.length > 0) {
        const chunk = this.chunks[0];
        const n = Math.min(out.length - i, chunk.length - this.offset);
        out.set(chunk.subarray(this.offset, this.offset + n), i);
        i += n;
        this.offset += n;
        if (this.offset === chunk.length) {
          this.chunks.shift();
          this.offset = 0;
        }
      }
      this.queued -= i;
      if (++this.calls % 4 === 0) this.port.postMessage({ queued: this.queued, seq: this.seq });
      return true;
    }
  }
  registerProcessor('quandelmorix-speaker', Speaker);`;
const audio = { context: null, node: null, gain: null, rate: 0, reported: 0, reportedAt: 0, seq: 0,
  unreported: [], ready: false, resting: false, idleTimer: 0 };
// What is not stored (site data blocked, a first visit) is the default.
const stored = (name) => {
  try {
    return store ? store.getItem(name) : null;
  } catch (e) {
    return null;
  }
};
const storedVolume = stored('quandelmorix.volume');
let volume = storedVolume !== null && storedVolume.trim() !== '' ? Number(storedVolume) : NaN;
if (!(volume >= 0 && volume <= 100)) volume = 50;
let muted = stored('quandelmorix.muted') === '1';
const volumeInput = $('volume');
const muteButton = $('mute');
function applyVolume() {
  volumeInput.value = String(volume);
  muteButton.textContent = muted ? 'Sound off' : 'Sound on';
  muteButton.setAttribute('aria-pressed', String(muted));
  // At 50 the samples are the window's own.
  if (audio.gain) audio.gain.gain.value = muted ? 0 : volume / 50;
}
volumeInput.addEventListener('input', () => {
  volume = Number(volumeInput.value);
  if (store) try { store.setItem('quandelmorix.volume', String(volume)); } catch (e) { /* not kept */ }
  applyVolume();
});
muteButton.addEventListener('click', () => {
  muted = !muted;
  if (store) try { store.setItem('quandelmorix.muted', muted ? '1' : '0'); } catch (e) { /* not kept */ }
  applyVolume();
});
applyVolume();

let audioStarting = false;
export async function startAudio() {
  if (audioStarting || !window.AudioContext || !window.AudioWorkletNode) return;
  audioStarting = true;
  clearLasting('sound');
  try {
    const ctx = new AudioContext({ latencyHint: 'interactive' });
    const url = URL.createObjectURL(new Blob([workletSource], { type: 'application/javascript' }));
    await ctx.audioWorklet.addModule(url);
    const node = new AudioWorkletNode(ctx, 'quandelmorix-speaker',
      { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1] });
    const gain = ctx.createGain();
    node.connect(gain).connect(ctx.destination);
    node.port.onmessage = (e) => {
      audio.reported = e.data.queued;
      audio.reportedAt = ctx.currentTime;
      audio.unreported = audio.unreported.filter((p) => p.seq > e.data.seq);
    };
    Object.assign(audio, { context: ctx, node, gain, rate: ctx.sampleRate });
    applyVolume();
    await ctx.resume();
    audio.ready = true;
    // Silent until the first sound.
    audio.resting = true;
    await ctx.suspend();
  } catch (e) {
    sayLasting('sound', 'No sound: this browser could not start it; the game plays silently.');
  }
}
// The tab has stopped: its sound with it.
export function closeAudio() {
  if (audio.context) audio.context.close().catch(() => {});
}
// Ready once started; while we rest it (below) it still takes samples.
export function audioRate() { return audio.ready ? audio.rate : 0; }
export function audioBacklog() {
  if (!audio.context) return 0;
  const played = (audio.context.currentTime - audio.reportedAt) * audio.rate;
  let backlog = Math.max(0, audio.reported - played);
  for (const p of audio.unreported) backlog += p.count;
  return Math.round(backlog);
}
// The output's thread runs hundreds of times a second even in silence:
// after a while without sound the context rests, and the next sound
// wakes it.
const kIdleMs = 1500;
export function audioPush(samples) {
  if (!audio.node) return;
  if (audio.resting) {
    audio.resting = false;
    audio.context.resume();
  }
  clearTimeout(audio.idleTimer);
  audio.idleTimer = setTimeout(() => {
    if (audioBacklog() > 0) return;
    audio.resting = true;
    audio.context.suspend();
  }, kIdleMs);
  audio.seq += 1;
  audio.unreported.push({ seq: audio.seq, count: samples.length });
  audio.node.port.postMessage({ seq: audio.seq, samples }, [samples.buffer]);
}
// A link's game plays without a key of the player's, so nothing has
// started the sound yet: say what does.
export function replaying() {
  if (!audioStarting && !muted && window.AudioContext && window.AudioWorkletNode) {
    sayLasting('sound', "The link's game plays silently until a click or a key turns its sound on.");
  }
}
export const tones = [];
const kMaxTones = 100000;
export function tone(seconds, frequency) { if (tones.length < kMaxTones) tones.push({ seconds, frequency }); }
