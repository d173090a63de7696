// The page around the game: the keyboard queue, the canvas, the sound, the
// storage of the game directory, recordings and links. The game (the
// emscripten program, quandelmorix.js) calls in through `QX` (see
// frontends/web/page_calls.h) and is started here once its files are
// ready.
'use strict';

const QX = (() => {
  const $ = (id) => document.getElementById(id);
  const canvas = $('screen');
  const stage = $('stage');
  const notice = $('notice');
  const hint = $('hint');
  const store = (() => {
    try {
      const s = window.localStorage;
      s.getItem('quandelmorix.volume');
      return s;
    } catch (e) {
      return null;
    }
  })();

  // --- Messages --------------------------------------------------------------
  let noticeTimer = 0;
  function showNotice(line, lasting) {
    notice.textContent = line;
    notice.hidden = false;
    clearTimeout(noticeTimer);
    if (!lasting) noticeTimer = setTimeout(() => { notice.hidden = true; }, 8000);
  }

  // --- Keys --------------------------------------------------------------------
  // Events wait here until the program looks; a sleeping program is woken.
  const keys = [];
  const kMaxQueuedKeys = 256;
  let waker = null;
  function queueKey(event) {
    if (keys.length < kMaxQueuedKeys) keys.push(event);
    if (waker) waker();
  }
  function keyDown(code, key, shift, capsLock) { queueKey({ kind: 1, code, key, shift, capsLock }); }
  function keyUp(code) { queueKey({ kind: 2, code }); }
  function releaseAll() { queueKey({ kind: 3 }); }

  let started = false;
  function gesture() {
    startAudio();
    hint.hidden = true;
  }

  document.addEventListener('keydown', (e) => {
    gesture();
    if (e.altKey && (e.code === 'Enter' || e.code === 'NumpadEnter')) {
      e.preventDefault();
      if (!e.repeat) toggleFullscreen();
      return;
    }
    // The browser's shortcuts stay the browser's; AltGr types characters.
    if ((e.ctrlKey || e.metaKey) && !e.getModifierState('AltGraph')) return;
    // A virtual keyboard's keys come as text on the typing field instead.
    if (e.key === 'Unidentified' || e.key === 'Process') return;
    // Every other key is the game's (any key answers "press any key"), but
    // the function keys keep the browser's jobs too.
    if (!/^F\d+$/.test(e.code)) e.preventDefault();
    // Our own repeat is the PC's; the browser's is ignored.
    if (e.repeat) return;
    keyDown(e.code, e.key, e.shiftKey, e.getModifierState('CapsLock'));
  });
  document.addEventListener('keyup', (e) => keyUp(e.code));
  window.addEventListener('blur', () => { releaseAll(); updateHint(); });
  window.addEventListener('focus', updateHint);
  document.addEventListener('visibilitychange', () => { if (document.hidden) releaseAll(); });
  document.addEventListener('pointerdown', gesture);
  function updateHint() { hint.hidden = document.hasFocus(); }

  // The strip of keys for touch screens.
  const touch = $('touch');
  const typing = $('typing');
  if (window.matchMedia && window.matchMedia('(pointer: coarse)').matches) touch.hidden = false;
  window.addEventListener('touchstart', () => { if (touch.hidden) { touch.hidden = false; if (waker) waker(); } },
    { once: true, passive: true });
  for (const button of touch.querySelectorAll('button[data-code]')) {
    const code = button.dataset.code;
    button.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      gesture();
      button.setPointerCapture(e.pointerId);
      keyDown(code, button.dataset.key, false);
    });
    const up = () => keyUp(code);
    button.addEventListener('pointerup', up);
    button.addEventListener('pointercancel', up);
  }
  $('type').addEventListener('click', () => { gesture(); typing.focus(); });
  typing.addEventListener('input', (e) => {
    // What a virtual keyboard typed, a character at a time.
    if (e.inputType === 'deleteContentBackward') {
      keyDown('Backspace', 'Backspace', false);
      keyUp('Backspace');
    } else if (e.data) {
      for (const c of e.data) {
        keyDown('', c, false);
        keyUp('');
      }
    }
    typing.value = '';
  });

  // --- Waiting -----------------------------------------------------------------
  function wait(ms) {
    return new Promise((resolve) => {
      let timer = 0;
      const done = () => {
        clearTimeout(timer);
        waker = null;
        resolve();
      };
      waker = done;
      timer = setTimeout(done, ms);
    });
  }

  // --- The screen --------------------------------------------------------------
  // The screen is drawn as the window draws it: each of its pixels a solid
  // block, only the line where two meet blended by the share of it each
  // covers. With WebGL the GPU does that from the screen itself; without,
  // the program's own scaler hands over the final pixels (?renderer=2d
  // asks for that path, ?renderer=webgl for the GPU's).
  const frames = [];
  const kMaxFrames = 100000;
  let firstPicture = null;
  // ?renderer=2d or ?renderer=webgl chooses. By default WebGL where it runs
  // on a GPU; a WebGL drawn on the CPU (SwiftShader, llvmpipe: no GPU, a
  // virtual machine) costs the machine several times the program's own
  // scaler, as the window finds of such an OpenGL too.
  const askedRenderer = (/(?:^|[?&])renderer=(2d|webgl)(?:&|$)/.exec(location.search.slice(1)) || [])[1];
  const want2d = askedRenderer === '2d';
  let gl = null;
  let context = null;
  const vertexSource = `
    attribute vec2 corner;
    varying vec2 place;
    void main() {
      place = vec2(0.5 + 0.5 * corner.x, 0.5 - 0.5 * corner.y);
      gl_Position = vec4(corner, 0.0, 1.0);
    }`;
  // An output pixel covers [c - h, c + h] of the screen's pixels. Inside
  // one screen pixel it is that pixel's colour; across a boundary, the
  // linear filter between the two, sampled where the right one's weight
  // is the share of the pixel it covers.
  const fragmentSource = `
    precision highp float;
    uniform sampler2D screen;
    uniform vec2 sourceSize;
    uniform vec2 outputSize;
    varying vec2 place;
    void main() {
      vec2 c = place * sourceSize;
      vec2 h = 0.5 * sourceSize / outputSize;
      vec2 lo = floor(c - h + 0.0001);
      vec2 hi = floor(c + h - 0.0001);
      vec2 share = clamp((c + h - hi) / (2.0 * h), 0.0, 1.0);
      vec2 at = mix(lo + 0.5, hi - 0.5 + share, step(lo + 0.5, hi));
      gl_FragColor = texture2D(screen, at / sourceSize);
    }`;
  let glState = null;
  // Whether the browser's WebGL is drawn on the CPU, asked of a canvas of
  // its own (a canvas that had a WebGL context can have no other).
  function softwareGl() {
    const probe = document.createElement('canvas').getContext('webgl');
    if (!probe) return true;
    const info = probe.getExtension('WEBGL_debug_renderer_info');
    const name = info ? String(probe.getParameter(info.UNMASKED_RENDERER_WEBGL)) : '';
    const lose = probe.getExtension('WEBGL_lose_context');
    if (lose) lose.loseContext();
    return /SwiftShader|llvmpipe|softpipe|Software/i.test(name);
  }
  function startGl() {
    if (want2d || (askedRenderer !== 'webgl' && softwareGl())) return null;
    const g = canvas.getContext('webgl', { alpha: false, antialias: false, depth: false, stencil: false,
      preserveDrawingBuffer: true, premultipliedAlpha: false });
    if (!g) return null;
    const shader = (type, source) => {
      const sh = g.createShader(type);
      g.shaderSource(sh, source);
      g.compileShader(sh);
      return g.getShaderParameter(sh, g.COMPILE_STATUS) ? sh : null;
    };
    const vs = shader(g.VERTEX_SHADER, vertexSource);
    const fs = shader(g.FRAGMENT_SHADER, fragmentSource);
    if (!vs || !fs) return null;
    const program = g.createProgram();
    g.attachShader(program, vs);
    g.attachShader(program, fs);
    g.linkProgram(program);
    if (!g.getProgramParameter(program, g.LINK_STATUS)) return null;
    g.useProgram(program);
    const buffer = g.createBuffer();
    g.bindBuffer(g.ARRAY_BUFFER, buffer);
    g.bufferData(g.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), g.STATIC_DRAW);
    const corner = g.getAttribLocation(program, 'corner');
    g.enableVertexAttribArray(corner);
    g.vertexAttribPointer(corner, 2, g.FLOAT, false, 0, 0);
    const texture = g.createTexture();
    g.bindTexture(g.TEXTURE_2D, texture);
    g.texParameteri(g.TEXTURE_2D, g.TEXTURE_MIN_FILTER, g.LINEAR);
    g.texParameteri(g.TEXTURE_2D, g.TEXTURE_MAG_FILTER, g.LINEAR);
    g.texParameteri(g.TEXTURE_2D, g.TEXTURE_WRAP_S, g.CLAMP_TO_EDGE);
    g.texParameteri(g.TEXTURE_2D, g.TEXTURE_WRAP_T, g.CLAMP_TO_EDGE);
    g.pixelStorei(g.UNPACK_ALIGNMENT, 4);
    glState = { sourceSize: g.getUniformLocation(program, 'sourceSize'),
      outputSize: g.getUniformLocation(program, 'outputSize'), width: 0 };
    g.uniform1i(g.getUniformLocation(program, 'screen'), 0);
    canvas.addEventListener('webglcontextlost', (e) => { e.preventDefault(); });
    return g;
  }
  gl = startGl();
  // Without a GPU the compositor's work for every changed frame costs the
  // machine as much as the game: a desynchronized canvas goes to the
  // screen without it.
  if (!gl) context = canvas.getContext('2d', { alpha: false, desynchronized: true });

  // The stage's size is read when it changes, not at every frame: reading
  // it makes the browser lay the page out.
  let stageSize = null;
  function viewport() {
    if (stageSize === null) {
      const ratio = window.devicePixelRatio || 1;
      stageSize = { width: Math.max(1, Math.round(stage.clientWidth * ratio)),
        height: Math.max(1, Math.round(stage.clientHeight * ratio)) };
    }
    return stageSize;
  }
  const resized = () => {
    stageSize = null;
    if (waker) waker();
  };
  if (window.ResizeObserver) new ResizeObserver(resized).observe(stage);
  window.addEventListener('resize', resized);
  let placed = '';
  function place(x, y, width, height) {
    const where = `${x} ${y} ${width} ${height}`;
    if (where === placed) return;
    placed = where;
    const ratio = window.devicePixelRatio || 1;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    canvas.style.left = `${x / ratio}px`;
    canvas.style.top = `${y / ratio}px`;
    canvas.style.width = `${width / ratio}px`;
    canvas.style.height = `${height / ratio}px`;
  }
  function shown(pixels, width, height) {
    if (frames.length < kMaxFrames) frames.push(performance.now());
    // When the first picture came (the title), for the page's benchmark:
    // the first frame that is not black along its middle row.
    if (firstPicture === null) {
      const row = pixels.subarray(Math.floor(height / 2) * width * 4, (Math.floor(height / 2) + 1) * width * 4);
      for (let i = 0; i < row.length; i += 4) {
        if (row[i] | row[i + 1] | row[i + 2]) {
          firstPicture = performance.now();
          break;
        }
      }
    }
  }
  // The program's scaled pixels (no WebGL). The program keeps them in one
  // place: one view of them serves until the place or the program's memory
  // changes.
  let image = null;
  function present(pixels, x, y, width, height, areas) {
    place(x, y, width, height);
    if (!image || image.buffer !== pixels.buffer || image.byteOffset !== pixels.byteOffset ||
        image.pixels.width !== width || image.pixels.height !== height) {
      image = {
        pixels: new ImageData(new Uint8ClampedArray(pixels.buffer, pixels.byteOffset, pixels.length), width, height),
        buffer: pixels.buffer,
        byteOffset: pixels.byteOffset,
      };
    }
    for (let i = 0; i + 3 < areas.length; i += 4) {
      context.putImageData(image.pixels, 0, 0, areas[i], areas[i + 1], areas[i + 2], areas[i + 3]);
    }
    shown(pixels, width, height);
  }
  // The screen itself, scaled here.
  function presentScreen(pixels, sourceWidth, x, y, width, height) {
    place(x, y, width, height);
    if (glState.width !== sourceWidth) {
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, sourceWidth, 200, 0, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
      glState.width = sourceWidth;
    } else {
      gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, sourceWidth, 200, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
    }
    gl.viewport(0, 0, width, height);
    gl.uniform2f(glState.sourceSize, sourceWidth, 200);
    gl.uniform2f(glState.outputSize, width, height);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    shown(pixels, sourceWidth, 200);
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else if (document.documentElement.requestFullscreen) {
      document.documentElement.requestFullscreen().catch(() => showNotice('This browser refused fullscreen.'));
    }
  }
  $('fullscreen').addEventListener('click', toggleFullscreen);

  // --- Sound -------------------------------------------------------------------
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
  let volume = Number(store && store.getItem('quandelmorix.volume'));
  if (!(volume >= 0 && volume <= 100) || (store && store.getItem('quandelmorix.volume') === null)) volume = 50;
  let muted = store !== null && store.getItem('quandelmorix.muted') === '1';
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
  async function startAudio() {
    if (audioStarting || !window.AudioContext || !window.AudioWorkletNode) return;
    audioStarting = true;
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
      showNotice('No sound: this browser could not start it; the game plays silently.');
    }
  }
  // Ready once started; while we rest it (below) it still takes samples.
  function audioRate() { return audio.ready ? audio.rate : 0; }
  function audioBacklog() {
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
  function audioPush(samples) {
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
  const tones = [];
  const kMaxTones = 100000;
  function tone(seconds, frequency) { if (tones.length < kMaxTones) tones.push({ seconds, frequency }); }

  // --- Storage -------------------------------------------------------------------
  let storageRefused = false;
  function refuseStorage() {
    if (storageRefused) return;
    storageRefused = true;
    showNotice('This browser refuses the page its storage: the best score will not be kept.', true);
  }
  let syncing = false;
  let syncAgain = false;
  let syncs = 0;
  function persist() {
    if (storageRefused || typeof IDBFS === 'undefined') return;
    if (syncing) {
      syncAgain = true;
      return;
    }
    syncing = true;
    FS.syncfs(false, (error) => {
      syncing = false;
      syncs += 1;
      if (error) refuseStorage();
      if (syncAgain) {
        syncAgain = false;
        persist();
      }
    });
  }

  // --- Recordings and links ------------------------------------------------------
  const kRecording = '/run/recording.rec';
  const kLinkRecording = '/run/link.rec';
  // A link holds at most this much; a longer one is refused.
  const kMaxLinkBytes = 4 * 1024 * 1024;
  function recording() {
    try {
      return FS.readFile(kRecording, { encoding: 'utf8' });
    } catch (e) {
      return '';
    }
  }
  function base64url(text) {
    const bytes = new TextEncoder().encode(text);
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }
  function fromBase64url(text) {
    if (!/^[A-Za-z0-9_-]*$/.test(text)) return null;
    try {
      const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
      const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
      return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch (e) {
      return null;
    }
  }
  function gameLink() {
    return `${location.origin}${location.pathname}#replay=${base64url(recording())}`;
  }
  function stamp() {
    const d = new Date();
    const two = (n) => String(n).padStart(2, '0');
    return `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;
  }
  $('download').addEventListener('click', () => {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([recording()], { type: 'text/plain' }));
    a.download = `quandelmorix-${stamp()}.rec`;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  });
  $('link').addEventListener('click', async () => {
    const link = gameLink();
    try {
      await navigator.clipboard.writeText(link);
      showNotice('The link to this game is copied.');
    } catch (e) {
      window.prompt('The link to this game:', link);
    }
  });
  // The recording a link carries, or null; a link that does not fit is said.
  function linkRecording() {
    const match = /^#replay=(.*)$/.exec(location.hash);
    if (!match) return null;
    if (match[1].length > kMaxLinkBytes) {
      showNotice(`The link's recording is longer than ${kMaxLinkBytes} characters; the game starts as usual.`, true);
      return null;
    }
    const text = fromBase64url(match[1]);
    if (text === null) {
      showNotice("The link's recording is not base64url-encoded UTF-8 text; the game starts as usual.", true);
      return null;
    }
    return text;
  }

  // --- The end -------------------------------------------------------------------
  let ended = null;
  function end(status, line) {
    ended = { status, line };
    showNotice(line ? `The game has ended: ${line}` : 'The game has ended. Reload the page to play again.', true);
  }

  // --- Start -----------------------------------------------------------------------
  window.Module = {
    canvas,
    noInitialRun: true,
    print: (line) => console.log(line),
    printErr: (line) => {
      console.warn(line);
      // The program's own lines are for the player.
      const own = /^quandelmorix: (.*)$/.exec(line);
      if (own) showNotice(own[1]);
    },
    preRun: [() => {
      FS.mkdir('/run');
      const text = linkRecording();
      if (text !== null) FS.writeFile(kLinkRecording, text);
      FS.mkdir('/game');
      try {
        FS.mount(IDBFS, {}, '/game');
      } catch (e) {
        refuseStorage();
        return;
      }
      addRunDependency('quandelmorix-storage');
      FS.syncfs(true, (error) => {
        if (error) refuseStorage();
        removeRunDependency('quandelmorix-storage');
      });
    }],
    onRuntimeInitialized: () => {
      started = true;
      updateHint();
      Module.callMain([]);
    },
  };
  if (location.protocol === 'file:') {
    showNotice('This page must be served over HTTP (for example by ./tools/web); a browser does not run it from a file.', true);
  }

  // What tests and players' tools may ask of the page.
  window.quandelmorix = {
    recording,
    link: gameLink,
    tones: () => tones.slice(),
    frames: () => frames.slice(),
    firstPicture: () => firstPicture,
    renderer: () => (gl ? 'webgl' : '2d'),
    ended: () => ended,
    started: () => started,
    persisted: () => syncs,
  };

  return { wait, nextKey: () => keys.shift(), viewport, present, presentScreen, scales: () => gl !== null, audioRate, audioBacklog, audioPush, tone,
    persist, notice: (line) => showNotice(line, true), ended: end };
})();
