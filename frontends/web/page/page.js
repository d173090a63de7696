// The page around the game: the keyboard queue, the canvas, the sound, the
// storage of the game directory, recordings and links. The game (the
// emscripten program, quandelmorix.js) calls in through `QX` (see
// frontends/web/page_calls.h) and is started here once its files are
// ready.
'use strict';

const QX = (() => {
  const $ = (id) => document.getElementById(id);
  // Copies of the page at different paths of one origin are sites of their
  // own: each has its own store, its own lock and its own word between its
  // tabs, so that a copy beside another (a staging copy) never touches the
  // other's best score.
  const sitePath = new URL('.', location.href).pathname;
  const canvas = $('screen');
  const stage = $('stage');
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
  // The lines for the player, above the bar, several at once. A lasting line
  // says what stays true (the storage is refused, the game has ended) and
  // stays, under its key, until what it says is no longer true; passing
  // lines stand beside the lasting ones for a while. Every line the program
  // writes comes here.
  const lines = $('notice');
  const lastingLines = new Map();
  const kPassingMs = 8000;
  const kMaxPassing = 4;
  function lineRow(line, buttons) {
    const row = document.createElement('div');
    row.className = 'line';
    const text = document.createElement('span');
    text.textContent = line;
    row.append(text);
    for (const { label, action } of buttons || []) {
      const button = document.createElement('button');
      button.textContent = label;
      button.addEventListener('click', action);
      row.append(button);
    }
    row.dataset.line = line;
    return row;
  }
  function linesChanged() {
    lines.hidden = lines.childElementCount === 0;
    resized();
  }
  // Sets or replaces the lasting line under `key`; `buttons` ({label,
  // action}) stand beside it.
  function sayLasting(key, line, buttons) {
    const row = lineRow(line, buttons);
    row.classList.add('lasting');
    const old = lastingLines.get(key);
    if (old && old.parentNode) old.replaceWith(row);
    else lines.insertBefore(row, lines.querySelector('.passing'));
    lastingLines.set(key, row);
    linesChanged();
  }
  function clearLasting(key) {
    const row = lastingLines.get(key);
    if (!row) return;
    lastingLines.delete(key);
    row.remove();
    linesChanged();
  }
  function sayPassing(line) {
    // The same line again is counted and stays longer.
    let row = Array.from(lines.querySelectorAll('.passing')).find((r) => r.dataset.line === line);
    if (row) {
      row.count += 1;
      row.firstChild.textContent = `${line} (${row.count} times)`;
      clearTimeout(row.timer);
    } else {
      row = lineRow(line);
      row.classList.add('passing');
      row.count = 1;
      lines.append(row);
      const passing = lines.querySelectorAll('.passing');
      if (passing.length > kMaxPassing) passing[0].remove();
    }
    row.timer = setTimeout(() => {
      row.remove();
      linesChanged();
    }, kPassingMs);
    linesChanged();
  }
  function showNotice(line, lasting) {
    if (lasting) sayLasting(line, line);
    else sayPassing(line);
  }
  // Once nothing more can happen (the program has ended), the passing lines
  // stay; those that say `line` again go.
  function keepPassing(line) {
    for (const row of lines.querySelectorAll('.line')) {
      if (row.dataset.line === line) {
        row.remove();
        for (const [key, kept] of lastingLines) if (kept === row) lastingLines.delete(key);
      } else if (row.classList.contains('passing')) {
        clearTimeout(row.timer);
        row.classList.replace('passing', 'lasting');
      }
    }
    linesChanged();
  }

  // --- Keys --------------------------------------------------------------------
  // Events wait here until the program looks; a sleeping program is woken.
  // Nothing is kept before the program shows its first picture: a key
  // pressed while the page loads would skip the title picture unseen.
  const keys = [];
  const kMaxQueuedKeys = 256;
  let waker = null;
  let keysOpen = false;
  function queueKey(event) {
    if (!keysOpen || stopped) return;
    if (keys.length < kMaxQueuedKeys) keys.push(event);
    if (waker) waker();
  }
  function keyDown(code, key, shift, capsLock) { queueKey({ kind: 1, code, key, shift, capsLock }); }
  function keyUp(code) { queueKey({ kind: 2, code }); }
  function releaseAll() { queueKey({ kind: 3 }); }
  function typeText(text) {
    for (const c of text) {
      keyDown('', c, false);
      keyUp('');
    }
  }

  let started = false;
  let loading = true;
  function gesture() {
    startAudio();
    if (!loading) hint.hidden = true;
  }

  // The page's own controls (the lines' buttons and the bar) take the keys
  // only when asked: Tab, Space and Enter are the game's. Esc, which the
  // game reads nowhere but where any key will do, hands the keys to the
  // controls; Esc again, or a click or tap on the screen, gives them back.
  const bar = $('bar');
  const keysState = $('keys');
  let controlsHaveKeys = false;
  const deckBar = $('deck');
  const inControls = (element) => element instanceof Node &&
    (bar.contains(element) || lines.contains(element) || deckBar.contains(element));
  function showKeys() {
    if (stopped || ended) {
      keysState.classList.remove('game', 'controls');
      keysState.textContent = stopped ? 'Keys: the page (the game is in another tab)' : 'Keys: the page (the game has ended)';
      return;
    }
    const game = !controlsHaveKeys && document.hasFocus();
    keysState.classList.toggle('game', game);
    keysState.classList.toggle('controls', controlsHaveKeys);
    // While a replay is steered the program takes the keys for it.
    const what = deckBar.hidden ? 'the game' : 'the replay';
    keysState.textContent = controlsHaveKeys ? `Keys: the buttons (Esc: ${what})`
      : game ? `Keys: ${what} (Esc: the buttons)` : `Keys: not ${what} (click the screen)`;
  }
  function controlsTakeKeys() {
    // The control clicked last, or the first one shown.
    const first = inControls(document.activeElement) ? document.activeElement
      : Array.from(lines.querySelectorAll('button')).concat(Array.from(deckBar.querySelectorAll('button, input')),
        Array.from(bar.querySelectorAll('button, input'))).find((e) => e.offsetParent !== null && !e.disabled);
    if (!first) return;
    releaseAll();
    controlsHaveKeys = true;
    first.focus();
    showKeys();
  }
  function gameTakesKeys() {
    if (!controlsHaveKeys) return;
    controlsHaveKeys = false;
    if (inControls(document.activeElement)) document.activeElement.blur();
    showKeys();
  }
  // Focus that leaves the controls within the page gives the game its keys.
  document.addEventListener('focusin', (e) => { if (!inControls(e.target)) gameTakesKeys(); });
  for (const area of [lines, bar, deckBar]) {
    area.addEventListener('focusout', (e) => { if (e.relatedTarget && !inControls(e.relatedTarget)) gameTakesKeys(); });
  }

  const isModifier = (code) => /^(Shift|Control|Alt|Meta)(Left|Right)$/.test(code);
  document.addEventListener('keydown', (e) => {
    gesture();
    if (e.altKey && (e.code === 'Enter' || e.code === 'NumpadEnter')) {
      e.preventDefault();
      if (!e.repeat) toggleFullscreen();
      return;
    }
    // Once the game has ended, or gone to another tab, nothing here reads
    // keys: Tab, Space and Enter work the page as on any other.
    if (stopped || ended) return;
    // In fullscreen the controls are hidden, and Esc is the browser's.
    if (e.code === 'Escape' && !document.fullscreenElement) {
      e.preventDefault();
      if (e.repeat) return;
      if (controlsHaveKeys) gameTakesKeys();
      else controlsTakeKeys();
      return;
    }
    if (controlsHaveKeys) {
      if (inControls(document.activeElement)) return;
      // The control that had the focus has gone (its line with it).
      gameTakesKeys();
    }
    // A modifier pressed ends the repeat of the key held, as on the PC, Ctrl
    // and the logo key too. The browser's shortcuts stay the browser's;
    // AltGr types characters.
    const command = (e.ctrlKey || e.metaKey) && !e.getModifierState('AltGraph');
    if (command && !isModifier(e.code)) return;
    // A composing keyboard's keys come as text on the typing field instead.
    if (e.isComposing || e.key === 'Unidentified' || e.key === 'Process') return;
    // Every other key is the game's (any key answers "press any key"), but
    // the function keys keep the browser's jobs too.
    if (!/^F\d+$/.test(e.code) && !command) e.preventDefault();
    // Our own repeat is the PC's; the browser's is ignored.
    if (e.repeat) return;
    keyDown(e.code, e.key, e.shiftKey, e.getModifierState('CapsLock'));
  });
  document.addEventListener('keyup', (e) => keyUp(e.code));
  window.addEventListener('blur', () => { releaseAll(); updateHint(); showKeys(); });
  window.addEventListener('focus', () => { updateHint(); showKeys(); });
  document.addEventListener('visibilitychange', () => { if (document.hidden) releaseAll(); });
  document.addEventListener('pointerdown', gesture);
  function updateHint() { if (!loading) hint.hidden = document.hasFocus(); }

  // A tap on the screen answers "press any key": it types Esc, the key the
  // game reads nowhere else, so that a tap in play, in the menu or in the
  // name entry does nothing. A click gives the game the keys, and no more.
  stage.addEventListener('pointerdown', (e) => {
    gameTakesKeys();
    if (e.pointerType !== 'touch' && e.pointerType !== 'pen') return;
    keyDown('Escape', 'Escape', false);
    keyUp('Escape');
  });

  // The strip of keys for touch screens. Its keys are for fingers: the
  // keyboard's Tab passes them by.
  const touch = $('touch');
  const typing = $('typing');
  for (const control of touch.querySelectorAll('button, input')) control.tabIndex = -1;
  // The page is laid out for it (page.css): on a phone held upright the
  // keys have the room below the screen.
  function showTouch() {
    touch.hidden = false;
    document.documentElement.classList.add('touching');
  }
  if (window.matchMedia && window.matchMedia('(pointer: coarse)').matches) showTouch();
  window.addEventListener('touchstart', () => { if (touch.hidden) { showTouch(); if (waker) waker(); } },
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
  // What a virtual keyboard typed. A composing keyboard (an IME, as most on
  // phones are) shows each step of a word; only the text it commits, at
  // the composition's end, is typed.
  let composing = false;
  typing.addEventListener('compositionstart', () => { composing = true; });
  typing.addEventListener('compositionend', (e) => {
    composing = false;
    typeText(e.data || '');
    typing.value = '';
  });
  typing.addEventListener('input', (e) => {
    if (composing || e.isComposing || e.inputType === 'insertCompositionText') return;
    if (e.inputType === 'deleteContentBackward') {
      keyDown('Backspace', 'Backspace', false);
      keyUp('Backspace');
    } else if (e.data) {
      typeText(e.data);
    }
    typing.value = '';
  });

  // --- Waiting -----------------------------------------------------------------
  // The program sleeps until a moment on the page's clock (performance.now).
  // A timer counts whole milliseconds and fires at its time or a little
  // after: rounded up, every wake-up would come up to a millisecond late, by
  // a different amount each frame. Where rounding up would be late by more
  // than kLateMs, a frame's deadline (`precise`) gets a timer a millisecond
  // shorter, and the rest, less than a millisecond, passes here on the clock.
  // Waits for input only (a key ends them) take the timer as it comes.
  const kLateMs = 0.5;
  let waitTimer = 0;
  let waitDue = 0;
  let waitPrecise = false;
  let waitResolve = null;
  function waitEnd() {
    clearTimeout(waitTimer);
    waitTimer = 0;
    waker = null;
    const resolve = waitResolve;
    waitResolve = null;
    if (resolve) resolve();
  }
  // `first`: every wait gives the browser its thread, however short.
  function waitOn(first) {
    waitTimer = 0;
    const left = waitDue - performance.now();
    if (first === true || left > 1 - kLateMs || (!waitPrecise && left > 0)) {
      let ms = Math.max(Math.ceil(left), 0);
      if (waitPrecise && ms > 0 && ms - left > kLateMs) ms -= 1;
      waitTimer = setTimeout(waitOn, Math.min(ms, 0x7fffffff));
      return;
    }
    while (performance.now() < waitDue) { /* at most 1 - kLateMs */ }
    waitEnd();
  }
  function wait(due, precise) {
    return new Promise((resolve) => {
      // A tab that handed the game over never resumes its program.
      if (stopped) return;
      waitResolve = resolve;
      waitDue = due;
      waitPrecise = precise;
      waker = waitEnd;
      waitOn(true);
    });
  }

  // --- The screen --------------------------------------------------------------
  // The screen is drawn as the window draws it: each of its pixels a solid
  // block, only the line where two meet blended by the share of it each
  // covers. With WebGL the GPU does that from the screen itself; without,
  // the program's own scaler hands over the final pixels (?renderer=2d
  // asks for that path, ?renderer=webgl for the GPU's).
  // The moments frames were shown, kept only for the page's benchmark,
  // which asks for them before the page starts.
  const frames = [];
  const kMaxFrames = window.quandelmorixCountsFrames === true ? 100000 : 0;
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
  // Also told by the page's own changes around the stage (a line, the
  // replay's controls), at once: a browser that draws a tab seldom (one
  // behind another) tells its observers only at its next frame.
  function resized() {
    stageSize = null;
    if (waker) waker();
    if (ended) fitEnded();
  }
  if (window.ResizeObserver) new ResizeObserver(resized).observe(stage);
  window.addEventListener('resize', resized);
  const placed = { x: -1, y: -1, width: -1, height: -1 };
  function place(x, y, width, height) {
    if (x === placed.x && y === placed.y && width === placed.width && height === placed.height) return;
    Object.assign(placed, { x, y, width, height });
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
  // Once the program has ended nobody places the screen: the page fits the
  // last picture into the stage itself, the same shape, centred.
  function fitEnded() {
    const width = stage.clientWidth;
    const height = stage.clientHeight;
    const aspect = canvas.width / canvas.height;
    const w = Math.min(width, height * aspect);
    const h = w / aspect;
    canvas.style.left = `${(width - w) / 2}px`;
    canvas.style.top = `${(height - h) / 2}px`;
    canvas.style.width = `${w}px`;
    canvas.style.height = `${h}px`;
  }
  function shown(pixels, width, height) {
    if (frames.length < kMaxFrames) frames.push(performance.now());
    keysOpen = true;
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
  // The program's scaled pixels (no WebGL), `width` x `height` at byte `at`
  // of its memory `heap`; the `count` changed areas are four numbers each
  // from `areasAt` of `numbers`. The program keeps the pixels in one place:
  // one view of them serves until the place or the program's memory changes,
  // and a frame makes nothing for the collector.
  let image = null;
  function present(heap, at, x, y, width, height, numbers, areasAt, count) {
    place(x, y, width, height);
    if (!image || image.buffer !== heap.buffer || image.at !== at ||
        image.pixels.width !== width || image.pixels.height !== height) {
      image = {
        pixels: new ImageData(new Uint8ClampedArray(heap.buffer, at, width * height * 4), width, height),
        buffer: heap.buffer,
        at,
      };
    }
    for (let i = areasAt; i < areasAt + count * 4; i += 4) {
      context.putImageData(image.pixels, 0, 0, numbers[i], numbers[i + 1], numbers[i + 2], numbers[i + 3]);
    }
    shown(image.pixels.data, width, height);
  }
  // The screen itself, `sourceWidth` x 200 at byte `at` of `heap`, scaled
  // here; its view is kept as the scaled pixels' is.
  let screenView = null;
  function presentScreen(heap, at, sourceWidth, x, y, width, height) {
    place(x, y, width, height);
    if (!screenView || screenView.buffer !== heap.buffer || screenView.byteOffset !== at ||
        screenView.length !== sourceWidth * 200 * 4) {
      screenView = new Uint8Array(heap.buffer, at, sourceWidth * 200 * 4);
    }
    const pixels = screenView;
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
  async function startAudio() {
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
  // A link's game plays without a key of the player's, so nothing has
  // started the sound yet: say what does.
  function replaying() {
    if (!audioStarting && !muted && window.AudioContext && window.AudioWorkletNode) {
      sayLasting('sound', "The link's game plays silently until a click or a key turns its sound on.");
    }
  }
  const tones = [];
  const kMaxTones = 100000;
  function tone(seconds, frequency) { if (tones.length < kMaxTones) tones.push({ seconds, frequency }); }

  // --- Storage -------------------------------------------------------------------
  // The game directory is in memory and kept in the browser's IndexedDB by
  // emscripten's IDBFS (its database named by the mount point). IDBFS
  // waits for ever on a transaction the quota aborts, and throws from its
  // event handlers on an entry of another shape: here each operation on the
  // store runs alone, ends once, and has a time limit. A store that fails
  // leaves the game playing from memory, said in one lasting line, and is
  // not written again in this visit; a store whose entries are not the
  // file system's is set aside whole, never written over. The runtime's
  // objects are reached through Module (Module.FS, Module.IDBFS): the
  // names used of them here are those frontends/web/closure_externs.js
  // keeps.
  const kGameDirectory = '/game';
  // The store's database: IDBFS names it by the mount point, which is the
  // same for every copy; the page gives it the copy's path too (getDB
  // below). Pages before kept one store for the whole origin, under the
  // mount point's name alone: see adoptSharedStore.
  const storeName = `${kGameDirectory} at ${sitePath}`;
  const kSharedStore = kGameDirectory;
  // IndexedDB answers in milliseconds; a first open after the browser
  // started may take a second.
  const kStorageLimitMs = 5000;
  // 'kept', 'refused' (not written in this visit) or 'stopped' (another tab
  // has the game: nothing is written and the program is never resumed).
  let storage = 'kept';
  function refuseStorage(line = 'This browser refuses the page its storage: the best score will not be kept.',
    buttons = []) {
    if (storage !== 'kept') return;
    storage = 'refused';
    sayLasting('storage', line, buttons);
  }
  function storageFailed(error) {
    if (error && error.timedOut) {
      refuseStorage(`The browser's storage did not answer within ${kStorageLimitMs / 1000} seconds: ` +
        'the best score will not be kept.');
    } else if (error && error.name === 'QuotaExceededError') {
      refuseStorage("The browser's storage for this page is full: the best score will not be kept.");
    } else {
      refuseStorage();
    }
  }
  const misshapen = (path) => Object.assign(new Error(`the stored ${path} is not a file's entry`), { misshapen: true });
  const timedOut = () => Object.assign(new Error('the storage did not answer'), { timedOut: true });
  function limited(promise) {
    let timer = 0;
    const limit = new Promise((resolve, reject) => { timer = setTimeout(() => reject(timedOut()), kStorageLimitMs); });
    return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
  }
  // An entry as IDBFS writes it: a directory, or a file and its bytes (as
  // the file system holds them, signed or not), with the time it changed.
  function fileShaped(entry) {
    return entry !== null && typeof entry === 'object' && entry.timestamp instanceof Date &&
      Number.isFinite(entry.timestamp.getTime()) && typeof entry.mode === 'number' &&
      (Module.FS.isDir(entry.mode) ||
        (Module.FS.isFile(entry.mode) && (entry.contents instanceof Uint8Array || entry.contents instanceof Int8Array)));
  }
  let storageQueue = Promise.resolve();
  let storeLoading = false;  // while a load runs IDBFS may write the directory, and only then
  function guardStorage() {
    const idbfs = Module.IDBFS;
    const { syncfs, getDB, getRemoteSet, reconcile, storeLocalEntry, removeLocalEntry } = idbfs;
    let current = null;  // ends the operation that runs
    // Every sync, the program's fsync too.
    idbfs.syncfs = (mount, populate, callback) => {
      storageQueue = storageQueue.then(() => new Promise((next) => {
        if (storage === 'stopped') return;
        if (storage !== 'kept') {
          next();
          callback(null);
          return;
        }
        let timer = 0;
        const end = (error) => {
          if (current !== end) return;
          current = null;
          storeLoading = false;
          clearTimeout(timer);
          next();
          if (storage === 'stopped') return;
          if (populate) {
            callback(error || null);
          } else {
            // The program goes on from memory; the page says what is not kept.
            if (error) storageFailed(error);
            callback(null);
          }
        };
        current = end;
        storeLoading = populate;
        timer = setTimeout(() => end(timedOut()), kStorageLimitMs);
        try {
          syncfs(mount, populate, end);
        } catch (e) {
          end(e);
        }
      }));
    };
    idbfs.getDB = (mountpoint, callback) => {
      const name = mountpoint === kGameDirectory ? storeName : mountpoint;
      getDB(name, (error, db) => {
        if (db && !db.quandelmorixGuarded) {
          db.quandelmorixGuarded = true;
          // A reset in another tab must not wait for this one.
          db.onversionchange = () => {
            db.close();
            delete idbfs.dbs[name];
          };
          // An aborted transaction ends the operation that made it.
          const transaction = db.transaction.bind(db);
          db.transaction = (...args) => {
            const made = transaction(...args);
            const owner = current;
            made.addEventListener('abort', () => {
              if (owner) owner(made.error || new DOMException('The transaction was aborted.', 'AbortError'));
            });
            return made;
          };
        }
        callback(error, db);
      });
    };
    idbfs.getRemoteSet = (mount, callback) => getRemoteSet(mount, (error, remote) => {
      if (!error && remote) {
        for (const [path, entry] of Object.entries(remote.entries)) {
          if (!path.startsWith(`${mount.mountpoint}/`) || !(entry.timestamp instanceof Date)) {
            callback(misshapen(path));
            return;
          }
        }
      }
      callback(error, remote);
    });
    idbfs.reconcile = (src, dst, callback) => {
      if (storage === 'stopped') return;
      try {
        reconcile(src, dst, callback);
      } catch (e) {
        callback(e);
      }
    };
    const late = () => new Error('the load of the storage was given up');
    idbfs.storeLocalEntry = (path, entry, callback) => {
      if (!storeLoading) return callback(late());
      if (!fileShaped(entry)) return callback(misshapen(path));
      return storeLocalEntry(path, entry, callback);
    };
    idbfs.removeLocalEntry = (path, callback) => (storeLoading ? removeLocalEntry(path, callback) : callback(late()));
  }
  function emptyDirectory(path) {
    for (const name of Module.FS.readdir(path)) {
      if (name === '.' || name === '..') continue;
      const child = `${path}/${name}`;
      if (Module.FS.isDir(Module.FS.lstat(child).mode)) {
        emptyDirectory(child);
        Module.FS.rmdir(child);
      } else {
        Module.FS.unlink(child);
      }
    }
  }
  // The store, loaded into the game directory before the program starts.
  async function loadStore() {
    try {
      await adoptSharedStore();
    } catch (e) {
      // Neither loaded nor made in this visit: the next one tries again.
      storageFailed(e);
    }
    try {
      Module.FS.mount(Module.IDBFS, {}, kGameDirectory);
    } catch (e) {
      refuseStorage();
      return;
    }
    const error = await new Promise((resolve) => Module.FS.syncfs(true, resolve));
    try {
      if (error) {
        // What the load wrote is not trusted either.
        emptyDirectory(kGameDirectory);
      } else {
        // Title picture copies an older page kept under their temporary
        // names only (it kept just the copy's fsync).
        for (const name of Module.FS.readdir(kGameDirectory)) {
          if (/^\.Tazels\.efx-[A-Za-z0-9]{6}$/.test(name)) Module.FS.unlink(`${kGameDirectory}/${name}`);
        }
      }
    } catch (e) {
      refuseStorage();
    }
    if (!error) return;
    if (error.misshapen) await setAside();
    else storageFailed(error);
  }
  // A request's result, or its error.
  const answer = (r) => new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
  // The database `name` if it is there, open, else null; none is made.
  function openIfThere(name) {
    return new Promise((resolve, reject) => {
      const opening = indexedDB.open(name);
      // A database that is not there would be made: the making is undone.
      opening.onupgradeneeded = () => opening.transaction.abort();
      opening.onsuccess = () => resolve(opening.result);
      opening.onerror = (e) => {
        e.preventDefault();
        if (opening.error && opening.error.name === 'AbortError') resolve(null);
        else reject(opening.error);
      };
    });
  }
  // Pages before this one kept the stores of all the copies on an origin in
  // one database, named by the mount point alone. A copy's first visit since
  // finds its store there and copies it whole into its own: the new
  // database is made with the entries in one transaction, so that it is
  // there with all of them or not at all. The shared one is left as it was,
  // for the other copies that used it.
  async function adoptSharedStore() {
    const own = await limited(openIfThere(storeName));
    if (own) {
      own.close();
      return;
    }
    // The pages before this one write the shared store under their lock,
    // on their channel: held while it is copied.
    if (!navigator.locks) {
      await limited(copySharedStore());
      return;
    }
    sharedTabs = channel('quandelmorix');
    const release = await claim(kSharedLock, sharedTabs, false);
    try {
      await limited(copySharedStore());
    } finally {
      release();
      sharedTabs.close();
      sharedTabs = null;
    }
  }
  async function copySharedStore() {
    const name = Module.IDBFS.DB_STORE_NAME;
    const shared = await openIfThere(kSharedStore);
    if (!shared) return;
    let keys = [];
    let values = [];
    if (shared.objectStoreNames.contains(name)) {
      const read = shared.transaction([name], 'readonly').objectStore(name);
      [keys, values] = await Promise.all([answer(read.getAllKeys()), answer(read.getAll())]);
    }
    shared.close();
    await makeStore(keys, values);
  }
  // Makes the copy's store, in the shape IDBFS makes, holding the entries
  // `values` under `keys`, all in the one transaction that makes it.
  function makeStore(keys, values) {
    return new Promise((resolve, reject) => {
      const making = indexedDB.open(storeName, Module.IDBFS.DB_VERSION);
      making.onupgradeneeded = () => {
        const store = making.result.createObjectStore(Module.IDBFS.DB_STORE_NAME);
        store.createIndex('timestamp', 'timestamp', { unique: false });
        keys.forEach((key, i) => store.put(values[i], key));
      };
      making.onsuccess = () => {
        making.result.close();
        resolve();
      };
      making.onerror = (e) => {
        e.preventDefault();
        reject(making.error);
      };
    });
  }
  const resetButton = { label: "Reset the game's storage and start again",
    action: () => unlessAtStake({ doing: "Resetting the game's storage", now: 'Reset now', go: resetStorage }) };
  // Moves the store's entries as they are into a database of their own
  // beside it, then empties it: nothing of the player's is lost, and the
  // game keeps its files from here. Where that cannot be done the store is
  // left as it is and not written; only the player may reset it.
  async function setAside() {
    const aside = `${storeName} set aside ${stamp()}`;
    const name = Module.IDBFS.DB_STORE_NAME;
    const committed = (t) => new Promise((resolve, reject) => {
      t.oncomplete = resolve;
      t.onerror = () => reject(t.error);
      t.onabort = () => reject(t.error);
    });
    let copied = false;
    try {
      await limited((async () => {
        const db = await new Promise((resolve, reject) => {
          Module.IDBFS.getDB(kGameDirectory, (e, d) => (d ? resolve(d) : reject(e)));
        });
        const read = db.transaction([name], 'readonly').objectStore(name);
        const [keys, values] = await Promise.all([answer(read.getAllKeys()), answer(read.getAll())]);
        const opening = indexedDB.open(aside, 1);
        opening.onupgradeneeded = () => opening.result.createObjectStore(name);
        const copy = await answer(opening);
        const write = copy.transaction([name], 'readwrite');
        keys.forEach((key, i) => write.objectStore(name).put(values[i], key));
        await committed(write);
        copied = true;
        copy.close();
        const clear = db.transaction([name], 'readwrite');
        clear.objectStore(name).clear();
        await committed(clear);
      })());
      sayLasting('storage', `The game's stored files were not in this page's shape: they are set aside as "${aside}" ` +
        "in this site's data, and the game starts without them.");
    } catch (e) {
      // A copy that did not come about is not kept either.
      if (!copied) indexedDB.deleteDatabase(aside);
      refuseStorage("The game's stored files cannot be read: the best score will not be kept.", [resetButton]);
    }
  }
  // Deletes the store (the best score and the title picture) and starts the
  // page again, when the player asks: the mend for a stored file the game
  // cannot read.
  async function resetStorage() {
    if (storage === 'stopped') return;
    storage = 'refused';
    sayLasting('storage', "The game's storage is being reset.");
    try {
      const db = Module.IDBFS.dbs[storeName];
      if (db) {
        db.close();
        delete Module.IDBFS.dbs[storeName];
      }
      await limited(new Promise((resolve, reject) => {
        const deleting = indexedDB.deleteDatabase(storeName);
        deleting.onsuccess = resolve;
        deleting.onerror = () => reject(deleting.error);
      }));
      // Made again, empty: the shared store of the pages before this one
      // is not adopted again.
      await limited(makeStore([], []));
      location.reload();
    } catch (e) {
      sayLasting('storage', `The game's storage could not be reset (${e.timedOut ? 'no answer' : e.name}): ` +
        'the best score will not be kept.');
    }
  }
  let syncing = false;
  // A sync asked for while one runs, and whether any of those asks was for
  // the program's own files: null when none was made.
  let syncAgain = null;
  let syncs = 0;
  // Keeps the game directory; `counted` for the program's own files.
  function persist(counted = true) {
    if (storage !== 'kept' || !Module.IDBFS) return;
    if (syncing) {
      syncAgain = syncAgain === true || counted;
      return;
    }
    syncing = true;
    Module.FS.syncfs(false, (error) => {
      syncing = false;
      if (counted) syncs += 1;
      if (error) storageFailed(error);
      if (syncAgain !== null) {
        const again = syncAgain;
        syncAgain = null;
        persist(again);
      }
    });
  }

  // --- A steered replay ----------------------------------------------------------
  // A link's replay (or that of a recording opened here) is steered by the
  // buttons below the screen and by the player's keys, which the program
  // takes for the replay until it is taken over or runs out. The program
  // says how the replay stands (deck(), from qx_page_deck) when that
  // changes, and its position a few times a second.
  // The program's numbers for the deck's commands (web_main.cpp's kCommands).
  const kSteer = ['PauseOrGo', 'Slower', 'Faster', 'Back5', 'Forward5', 'Back30', 'Forward30', 'ToStart', 'ToEnd',
    'FrameBack', 'FrameForward', 'TakeOver'];
  const seekBar = $('deck-seek');
  const deckTime = $('deck-time');
  const deckSpeed = $('deck-speed');
  const pauseButton = $('deck-pause');
  const steerButtons = Array.from(deckBar.querySelectorAll('button[data-steer]'));
  let deckState = null;
  let dragging = false;  // the player holds the seek bar: the program does not move it
  const steering = () => deckState !== null && deckState.mode !== 'live' && !ended && !stopped;
  // m:ss of the program's time.
  function playTime(seconds) {
    const whole = Math.max(0, Math.floor(seconds));
    return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
  }
  function speedText(speed) {
    if (speed === 0) return 'fastest';
    if (speed === 0.25) return '1/4x';
    if (speed === 0.5) return '1/2x';
    return `${speed}x`;
  }
  function showPlayTime(position) {
    const length = deckState.length;
    if (deckState.mode === 'measuring' || length < 0) {
      deckTime.textContent = 'measuring';
      seekBar.setAttribute('aria-valuetext', 'measuring the replay');
      return;
    }
    deckTime.textContent = `${playTime(position)} / ${playTime(length)}`;
    seekBar.setAttribute('aria-valuetext', `${playTime(position)} of ${playTime(length)}`);
  }
  function hideDeck() {
    if (deckBar.hidden) return;
    if (deckBar.contains(document.activeElement)) document.activeElement.blur();
    deckBar.hidden = true;
    resized();
    showKeys();
  }
  function deck(mode, position, length, speed) {
    deckState = { mode, position, length, speed };
    if (!steering()) {
      hideDeck();
      return;
    }
    const wasHidden = deckBar.hidden;
    deckBar.hidden = false;
    if (wasHidden) resized();
    const paused = mode === 'paused' || mode === 'end';
    // Nothing but a look at it while the program learns the replay's length.
    for (const button of steerButtons) {
      const frameStep = button.dataset.steer === 'FrameBack' || button.dataset.steer === 'FrameForward';
      button.disabled = mode === 'measuring' || (frameStep && !paused) ||
        (button.dataset.steer === 'FrameForward' && mode === 'end');
    }
    pauseButton.textContent = paused ? 'Go on' : 'Pause';
    pauseButton.setAttribute('aria-pressed', String(paused));
    deckSpeed.textContent = speedText(speed);
    seekBar.disabled = mode === 'measuring' || length < 0;
    if (length >= 0) seekBar.max = String(length);
    if (!dragging) seekBar.value = String(position);
    showPlayTime(dragging ? Number(seekBar.value) : position);
    if (wasHidden) showKeys();
    if (waker) waker();
  }
  function steer(command) {
    if (!steering()) return;
    Module._qx_steer(kSteer.indexOf(command));
    if (waker) waker();
  }
  for (const button of steerButtons) {
    button.addEventListener('click', () => {
      gesture();
      steer(button.dataset.steer);
    });
  }
  // The bar is followed as it is dragged; the seek is made where it is let go.
  seekBar.addEventListener('input', () => {
    dragging = true;
    if (deckState) showPlayTime(Number(seekBar.value));
  });
  seekBar.addEventListener('change', () => {
    dragging = false;
    if (!steering()) return;
    // The bar's steps stop short of the replay's length: a bar let go at
    // its end is the end, where the replay stands paused, as End leaves it.
    const value = Number(seekBar.value);
    if (value + Number(seekBar.step) > Number(seekBar.max)) {
      steer('ToEnd');
      return;
    }
    Module._qx_seek_to(value);
    if (waker) waker();
  });
  // The one line above the screen: what the link's recording proves.
  const resultLine = $('result');
  let resultSaid = null;
  function result(line) {
    resultSaid = line;
    resultLine.textContent = line;
    resultLine.hidden = line === '';
    resized();
  }

  // --- Recordings and links ------------------------------------------------------
  const kRecording = '/run/recording.rec';
  const kLinkRecording = '/run/link.rec';
  // The longest address browsers open: Chromium refuses a longer one
  // outright (url::kMaxURLChars), so a longer link is neither made nor
  // taken.
  const kMaxLinkChars = 2 * 1024 * 1024;
  // The line the program says when a replay runs out and the player's keys
  // take over (frontends/common/recording_layer.cpp).
  const kHandedOver = 'the recording has ended; the keyboard is live';
  function recording() {
    try {
      return Module.FS.readFile(kRecording, { encoding: 'utf8' });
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
  function download() {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([recording()], { type: 'text/plain' }));
    a.download = `quandelmorix-${stamp()}.rec`;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  }
  $('download').addEventListener('click', download);
  $('link').addEventListener('click', async () => {
    const link = gameLink();
    if (link.length > kMaxLinkChars) {
      // The game only grows: this stays true.
      sayLasting('copy', `This game is too long for a link (${link.length} characters; browsers open at most ` +
        `${kMaxLinkChars}): download its recording instead.`, [{ label: 'Download recording', action: download }]);
      return;
    }
    try {
      await navigator.clipboard.writeText(link);
      sayPassing('The link to this game is copied.');
    } catch (e) {
      window.prompt('The link to this game:', link);
    }
  });
  const tooLong = `The link is longer than browsers open (${kMaxLinkChars} characters)`;
  // The recording a link carries, or null; a link that does not fit is said.
  function linkRecording() {
    const match = /^#replay=(.*)$/.exec(location.hash);
    if (!match) return null;
    // A link refused is said once: a reload does not say it again.
    if (location.href.length > kMaxLinkChars) {
      sayLasting('link', `${tooLong}; the game starts as usual.`);
      forgetLink();
      return null;
    }
    const text = fromBase64url(match[1]);
    if (text === null) {
      sayLasting('link', "The link's recording is not base64url-encoded UTF-8 text; the game starts as usual.");
      forgetLink();
      return null;
    }
    return text;
  }
  // Once the link's game is over or handed over, the address no longer
  // holds it: a reload then starts the player's own game.
  function forgetLink() {
    if (/^#replay=/.test(location.hash)) history.replaceState(history.state, '', location.pathname + location.search);
  }
  // A link pasted into this tab changes only the address's hash: the page
  // starts afresh with it (the program runs once a page), once what is
  // being stored is stored.
  const reloadWhenStored = () => whenStored(() => location.reload());
  window.addEventListener('hashchange', (e) => {
    if (!/^#replay=/.test(location.hash)) return;
    if (location.href.length > kMaxLinkChars) {
      forgetLink();
      sayLasting('link', `${tooLong}; this game goes on.`);
      return;
    }
    // Not taken: the address is as it was.
    unlessAtStake({ doing: 'Replaying the pasted link', now: 'Replay it now', go: reloadWhenStored,
      cancelled: () => { if (location.href === e.newURL) history.replaceState(history.state, '', e.oldURL); } });
  });

  // A recording file dropped onto the page, or picked with the button,
  // replays as a link would: it becomes this page's #replay= address, and
  // the page starts afresh with it. So it is bounded as links are.
  const base = () => `${location.origin}${location.pathname}${location.search}#replay=`;
  // The most bytes a link of this page holds (base64url: 4 characters for 3).
  const mostRecordingBytes = () => Math.floor((kMaxLinkChars - base().length) / 4) * 3;
  async function openRecording(files) {
    if (stopped) return;
    if (files.length !== 1) {
      sayLasting('open', `${files.length} files were given; the page replays one recording at a time.`);
      return;
    }
    const file = files[0];
    const most = mostRecordingBytes();
    if (file.size > most) {
      sayLasting('open', `${file.name} is too large to replay here (${file.size} bytes; a link holds at most ` +
        `${most}); this game goes on.`);
      return;
    }
    let text = null;
    try {
      text = new TextDecoder('utf-8', { fatal: true }).decode(await file.arrayBuffer());
    } catch (e) {
      sayLasting('open', `${file.name} is not ${e.name === 'TypeError' ? 'UTF-8 text' : 'readable'}` +
        '; this game goes on.');
      return;
    }
    clearLasting('open');
    const address = base() + base64url(text);
    // The same recording again changes no address: the page starts afresh.
    unlessAtStake({ doing: `Replaying ${file.name}`, now: 'Replay it now',
      go: () => (address === location.href ? reloadWhenStored() : location.replace(address)) });
  }
  const picker = $('open-file');
  $('open').addEventListener('click', () => picker.click());
  picker.addEventListener('change', () => {
    const files = Array.from(picker.files);
    picker.value = '';
    if (files.length > 0) openRecording(files);
  });
  const carriesFiles = (e) => e.dataTransfer && Array.from(e.dataTransfer.types).includes('Files');
  let dragDepth = 0;
  document.addEventListener('dragenter', (e) => {
    if (!carriesFiles(e)) return;
    dragDepth += 1;
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragleave', (e) => {
    if (!carriesFiles(e)) return;
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) document.body.classList.remove('dropping');
  });
  document.addEventListener('dragover', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('drop', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    dragDepth = 0;
    document.body.classList.remove('dropping');
    openRecording(Array.from(e.dataTransfer.files));
  });

  // --- One tab at a time ---------------------------------------------------------
  // As the program holds its game directory, the page holds the game for
  // its life (a Web Lock, one for each copy of the page, as the store is):
  // two tabs would each read the best score at one moment and write it at
  // another, and so lose one. The lock is taken before the store is
  // loaded, so that no tab plays on a copy older than the store. A second
  // tab offers to play there instead; asked, it first asks the tab that has
  // the game what that would lose (a game in play, a best score whose name
  // is not yet kept), and if anything says so and lets the player choose to
  // take it now or once the other tab's game is over. The first tab then
  // stops for good, writing nothing more, and the second loads the store
  // afresh. Without Web Locks (older browsers, a page not served securely)
  // the page plays as it always did.
  const kGameLock = `quandelmorix-game ${sitePath}`;
  const channel = (name) => (window.BroadcastChannel ? new BroadcastChannel(name) : null);
  const tabs = channel(`quandelmorix ${sitePath}`);
  // The lock and the channel of the pages before this one, one for a
  // whole origin: held while their store is adopted (adoptSharedStore).
  const kSharedLock = 'quandelmorix-game';
  let sharedTabs = null;
  // How long a tab waits for the one that has the game to say what it
  // would lose (a page before this one never says), and to say that it
  // has stopped.
  const kAnswerMs = 500;
  const kStoppedMs = 1500;
  let stopped = false;
  // Asks for the lock `name`: resolves, once it is held, to a function that
  // lets it go; to null when it is not held (`ifAvailable`, or the ask
  // called off by its `signal`). Held too where the browser will not say.
  function takeGame(name, options) {
    return new Promise((resolve) => {
      let held = false;
      try {
        navigator.locks.request(name, options, (lock) => {
          if (lock === null) {
            resolve(null);
            return undefined;
          }
          held = true;
          // Held until let go, the page goes, or another tab takes it.
          return new Promise((release) => resolve(release));
        }).catch(() => {
          if (held) handOver();
          else resolve(options.signal && options.signal.aborted ? null : () => {});
        });
      } catch (e) {
        resolve(() => {});
      }
    });
  }
  // The first message on `on` that `test` takes, or null after `ms`
  // milliseconds (undefined: never) or once `signal` is aborted.
  function heard(on, test, ms, signal) {
    return new Promise((resolve) => {
      let timer = 0;
      const listen = (e) => { if (test(e.data)) finish(e.data); };
      const finish = (message) => {
        clearTimeout(timer);
        if (on) on.removeEventListener('message', listen);
        if (signal) signal.removeEventListener('abort', calledOff);
        resolve(message);
      };
      const calledOff = () => finish(null);
      if (on) on.addEventListener('message', listen);
      if (signal) signal.addEventListener('abort', calledOff);
      if (ms !== undefined) timer = setTimeout(calledOff, ms);
    });
  }
  const isObject = (m) => m !== null && typeof m === 'object';
  // Another tab took the game: this program never resumes, and nothing
  // more is written.
  function handOver() {
    if (stopped) return;
    stopped = true;
    storage = 'stopped';
    clearTimeout(waitTimer);
    waker = null;
    keys.length = 0;
    callOff(false);
    if (audio.context) audio.context.close().catch(() => {});
    const db = Module.IDBFS ? Module.IDBFS.dbs[storeName] : null;
    if (db) db.close();
    sayLasting('tabs', 'The game is now played in another tab; this one has stopped.');
    showKeys();
    // The transactions this tab started are the store's before the next
    // tab reads it.
    for (const on of [tabs, sharedTabs]) if (on) on.postMessage('stopped');
  }
  // Resolves once this tab holds the game.
  async function claimGame() {
    if (!navigator.locks) return;
    await claim(kGameLock, tabs, true);
    answerOtherTabs();
  }
  // Resolves, once this tab holds the lock `name`, to its release; until
  // then it offers to play here. `asks`: the tab that has it is asked
  // first what that would lose, on `on`.
  async function claim(name, on, asks) {
    const free = await takeGame(name, { ifAvailable: true });
    return free || new Promise((resolve) => offerToPlayHere(name, on, asks, resolve));
  }
  function offerToPlayHere(name, on, asks, resolve) {
    const take = async () => {
      hint.textContent = 'Starting the game';
      // The lock taken, and the other tab stopped (its word, or a while).
      const answered = heard(on, (m) => m === 'stopped', kStoppedMs);
      const release = await takeGame(name, { steal: true });
      await answered;
      resolve(release);
    };
    const offer = () => {
      sayLasting('tabs', 'The game is open in another tab.', [{ label: 'Play here instead', action: playHere }]);
      // Not "Starting the game": it waits for the player's answer.
      hint.textContent = 'The game is open in another tab';
    };
    const playHere = async () => {
      clearLasting('tabs');
      hint.textContent = 'Starting the game';
      const free = await takeGame(name, { ifAvailable: true });
      if (free) {
        resolve(free);
        return;
      }
      // No answer (a page before this one, a tab the browser froze): as
      // if nothing were at stake.
      const answering = asks && on ? heard(on, (m) => isObject(m) && typeof m.stake === 'number', kAnswerMs) : null;
      if (answering) on.postMessage({ ask: 'stake' });
      const answer = await answering;
      if (!answer || answer.stake === 0) {
        take();
        return;
      }
      const naming = answer.stake === kNaming;
      sayLasting('tabs', `Playing here would lose ${whatIsLost(answer.stake, String(answer.score), "the other tab's")}.`, [
        { label: naming ? 'Play here now, losing it' : 'Play here now', action: () => { clearLasting('tabs'); take(); } },
        { label: naming ? 'Once it is kept' : 'After that game', action: () => waitForTheOtherTab(name, on, take, offer, resolve) },
        { label: 'Cancel', action: offer }]);
      hint.textContent = 'The game is open in another tab';
    };
    offer();
  }
  // The other tab hands the game over once nothing is at stake there: it
  // says so ("free"), and the game is taken from it; or it lets the game go
  // (closed). Its player may refuse.
  function waitForTheOtherTab(name, on, take, offer, resolve) {
    const calledOff = new AbortController();
    let settled = false;
    const settle = (then) => {
      if (settled) return false;
      settled = true;
      calledOff.abort();
      clearLasting('tabs');
      then();
      return true;
    };
    takeGame(name, { signal: calledOff.signal }).then((release) => {
      if (release && !settle(() => resolve(release))) release();
    });
    heard(on, (m) => isObject(m) && (m.free === true || m.refused === true), undefined, calledOff.signal).then((m) => {
      if (m) settle(m.free ? take : offer);
    });
    on.postMessage({ ask: 'later' });
    sayLasting('tabs', "The game comes here once the other tab's game is over.", [
      { label: 'Play here now', action: () => settle(take) },
      { label: 'Cancel', action: () => settle(() => { on.postMessage({ ask: 'never mind' }); offer(); }) }]);
  }
  // The tab that has the game answers the others: what it would lose, and
  // (asked to) hands the game over once that is kept, saying so.
  function answerOtherTabs() {
    if (!tabs) return;
    tabs.addEventListener('message', (e) => {
      const m = e.data;
      if (stopped || !isObject(m)) return;
      if (m.ask === 'stake') {
        tabs.postMessage({ stake: stakeNow(), score: stakeScore });
      } else if (m.ask === 'later') {
        unlessAtStake({ doing: 'Playing in the other tab', waits: true, fromOtherTab: true,
          go: () => tabs.postMessage({ free: true }), cancelled: () => tabs.postMessage({ refused: true }) });
      } else if (m.ask === 'never mind' && pending && pending.fromOtherTab) {
        callOff(false);
      }
    });
  }

  // --- What going would lose -------------------------------------------------------
  // A reload, another replay or the game taken to another tab ends the
  // program: a game in play is lost, and so is a new best score until its
  // record is on the disk and in the store. The program says what is at
  // stake as it changes (QX.stake) and when asked (qx_stake). Such a step is
  // taken at once when nothing is; otherwise one line says plainly what it
  // would lose and asks, or waits until that is kept (the update's reload,
  // which never loses a name being typed).
  const kNaming = 2;
  let stakeScore = '';
  // The step asked about or waiting: { doing ("Reloading the page"), now
  // (its button, "Reload now"), go, cancelled (or none), keepsName (waits
  // at a name entry), waits (always waits), fromOtherTab, waiting }.
  let pending = null;
  function stakeNow() {
    return started && !ended && !stopped && Module._qx_stake ? Module._qx_stake() : 0;
  }
  function whatIsLost(stake, score, whose) {
    return stake === kNaming ? `${whose} new best score (${score}), whose name is not yet entered and kept`
      : `${whose} game in play`;
  }
  function unlessAtStake(step) {
    callOff(true);
    const stake = stakeNow();
    if (stake === 0) {
      step.go();
      return;
    }
    if (step.waits || (stake === kNaming && step.keepsName)) {
      waitFor(step, stake);
      return;
    }
    const naming = stake === kNaming;
    pending = step;
    sayLasting('stake', `${step.doing} would lose ${whatIsLost(stake, stakeScore, 'the')}.`, [
      { label: naming ? `${step.now}, losing it` : step.now, action: () => { callOff(false); step.go(); } },
      { label: naming ? 'Once it is kept' : 'After this game', action: () => waitFor(step, stakeNow()) },
      { label: 'Cancel', action: () => callOff(true) }]);
  }
  function waitFor(step, stake) {
    pending = step;
    step.waiting = true;
    if (stake === 0) {
      goOn();
      return;
    }
    const until = stake === kNaming ? `the name of the new best score (${stakeScore}) is entered and kept`
      : 'this game is over';
    sayLasting('stake', `${step.doing} waits until ${until}.`, [{ label: 'Cancel', action: () => callOff(true) }]);
  }
  // The step waiting goes on, once what is being stored is stored.
  function goOn() {
    const step = pending;
    pending = null;
    clearLasting('stake');
    whenStored(step.go);
  }
  // The step asked about or waiting is not taken; `said` to whoever asked.
  function callOff(said) {
    const step = pending;
    if (!step) return;
    pending = null;
    clearLasting('stake');
    if (said && step.cancelled) step.cancelled();
  }
  // The program's word (QX.stake).
  function stakeChanged(stake, score) {
    // The game's own text of it has a blank before a number of no sign.
    if (stake === kNaming) stakeScore = score.trim();
    if (pending && pending.waiting) {
      if (stake === 0) goOn();
      else waitFor(pending, stake);
    }
  }
  // Runs `action` once what is being stored is stored (within the
  // storage's time limit).
  function whenStored(action) {
    const until = Date.now() + kStorageLimitMs;
    const go = () => {
      if (syncing && Date.now() < until) setTimeout(go, 50);
      else action();
    };
    go();
  }

  // Where the program's files are: the stored game directory, or a
  // replay's own in memory; and where they are copied at the end.
  let filesDirectory = kGameDirectory;
  let endFilesDirectory = null;
  function files(directory, endDirectory) {
    filesDirectory = directory;
    endFilesDirectory = endDirectory;
  }
  // The best-score file's bytes as the run has them (after its end, as it
  // ended with them), or null when there is none.
  function bestScore() {
    const from = ended && endFilesDirectory ? endFilesDirectory : filesDirectory;
    try {
      return Array.from(Module.FS.readFile(`${from}/TazelDat.tzl`));
    } catch (e) {
      return null;
    }
  }

  // --- The end -------------------------------------------------------------------
  let ended = null;
  function end(status, line, storedFile) {
    ended = { status, line };
    hideDeck();
    forgetLink();
    // Nothing is at stake any more.
    if (pending && pending.waiting) goOn();
    keepPassing(line);
    const buttons = [{ label: 'Play again', action: () => location.reload() }];
    if (storedFile && storage !== 'stopped') buttons.push(resetButton);
    sayLasting('end', line ? `The game has ended: ${line}` : 'The game has ended. Reload the page to play again.',
      buttons);
    fitEnded();
    showKeys();
  }

  // --- Start -----------------------------------------------------------------------
  // Every line the program writes reaches the player: its own (which begin
  // with its name) and any other, such as a replay's refusal.
  function programLine(line) {
    console.warn(line);
    const own = /^quandelmorix: (.*)$/.exec(line);
    const text = own ? own[1] : line;
    if (text === kHandedOver) forgetLink();
    if (ended) sayLasting(`program: ${text}`, text);
    else sayPassing(text);
  }
  window.Module = {
    print: programLine,
    printErr: programLine,
    preRun: [() => {
      Module.FS.mkdir('/run');
      const text = linkRecording();
      if (text !== null) Module.FS.writeFile(kLinkRecording, text);
      Module.FS.mkdir(kGameDirectory);
      guardStorage();
      Module.addRunDependency('quandelmorix-storage');
      claimGame().then(loadStore).then(() => Module.removeRunDependency('quandelmorix-storage'));
    }],
    onAbort: (what) => {
      loading = false;
      hint.hidden = true;
      sayLasting('abort', `The game stopped (${what}); reload the page to try again.`,
        [{ label: 'Reload', action: () => location.reload() }]);
    },
    onRuntimeInitialized: () => {
      started = true;
      loading = false;
      hint.textContent = 'Click or press a key to start';
      updateHint();
      Module.callMain([]);
    },
  };

  // The program's two files are fetched here, so that the page can say how
  // far it has come; the program then starts from them.
  const kMaxProgramBytes = 64 * 1024 * 1024;
  const kStallMs = 60000;
  async function fetchProgress(name, counts, index, said) {
    const abort = new AbortController();
    let stall = setTimeout(() => abort.abort(), kStallMs);
    try {
      const response = await fetch(name, { signal: abort.signal });
      if (!response.ok) throw new Error(`${name}: ${response.status} ${response.statusText}`.trim());
      // A compressed answer's length is not that of what it holds.
      counts.total[index] = response.headers.get('Content-Encoding') ? 0
        : Number(response.headers.get('Content-Length')) || 0;
      said();
      const reader = response.body.getReader();
      const chunks = [];
      let length = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        clearTimeout(stall);
        stall = setTimeout(() => abort.abort(), kStallMs);
        length += value.length;
        if (length > kMaxProgramBytes) throw new Error(`${name} is larger than ${kMaxProgramBytes} bytes`);
        chunks.push(value);
        counts.got[index] = length;
        said();
      }
      const bytes = new Uint8Array(length);
      let at = 0;
      for (const chunk of chunks) {
        bytes.set(chunk, at);
        at += chunk.length;
      }
      return bytes;
    } catch (e) {
      throw abort.signal.aborted ? new Error(`${name}: nothing came for ${kStallMs / 1000} seconds`) : e;
    } finally {
      clearTimeout(stall);
    }
  }
  // --- Offline -----------------------------------------------------------------
  // The service worker (sw.js) keeps this build's files, so that the page
  // plays again without a network. Registered once the program's files are
  // here, so that its fetches never share a slow connection with the
  // page's. A build installed while this page is open takes over from the
  // one this page came from: the line says that a reload plays it. Where
  // the browser keeps no workers (some private windows, a page served over
  // plain HTTP from another machine) the page plays as before, and nothing
  // is said to the player: the game is all there, only not kept.
  function keepForOffline() {
    if (!('serviceWorker' in navigator) || !window.isSecureContext || !/^https?:$/.test(location.protocol)) return;
    const workers = navigator.serviceWorker;
    // A copy of the page at a path above this one may have kept it so far,
    // with a worker of its own; this copy's worker taking it over is no
    // new version.
    const ours = new URL('sw.js', location.href).href;
    const isOurs = () => workers.controller !== null && workers.controller.scriptURL === ours;
    let kept = isOurs();
    workers.addEventListener('controllerchange', () => {
      // The first change to this copy's worker keeps the first visit's page.
      const taken = kept;
      kept = isOurs();
      if (!taken || !kept) return;
      sayLasting('update', 'A new version of the page is ready: reload to play it.', [{ label: 'Reload',
        action: () => unlessAtStake({ doing: 'Reloading the page', now: 'Reload now', keepsName: true,
          go: () => location.reload() }) }]);
    });
    workers.register('sw.js', { updateViaCache: 'none' })
      .catch((e) => console.warn(`The page is not kept for offline play: ${e.message}`));
  }
  async function load() {
    const counts = { got: [0, 0], total: [null, null] };
    const kb = (n) => Math.round(n / 1024);
    const said = () => {
      const got = counts.got[0] + counts.got[1];
      // The whole only once both lengths are known (and true).
      const total = counts.total[0] && counts.total[1] ? counts.total[0] + counts.total[1] : 0;
      if (total >= got && total > 0) hint.textContent = `Loading the game: ${kb(got)} of ${kb(total)} KB`;
      else hint.textContent = got > 0 ? `Loading the game: ${kb(got)} KB` : 'Loading the game';
    };
    said();
    try {
      const [script, wasm] = await Promise.all([fetchProgress('quandelmorix.js', counts, 0, said),
        fetchProgress('quandelmorix.wasm', counts, 1, said)]);
      keepForOffline();
      hint.textContent = 'Starting the game';
      Module.wasmBinary = wasm;
      const element = document.createElement('script');
      element.src = URL.createObjectURL(new Blob([script], { type: 'text/javascript' }));
      element.onload = () => URL.revokeObjectURL(element.src);
      document.body.append(element);
    } catch (e) {
      loading = false;
      hint.hidden = true;
      sayLasting('load', `The game could not be loaded (${e.message}); reload the page to try again.`,
        [{ label: 'Reload', action: () => location.reload() }]);
    }
  }
  showKeys();
  if (location.protocol === 'file:') {
    loading = false;
    hint.hidden = true;
    sayLasting('file', 'This page must be served over HTTP (for example by ./tools/web); a browser does not run it from a file.');
  } else {
    load();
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
    filesDirectory: () => filesDirectory,
    bestScore,
    deck: () => deckState,
    result: () => resultSaid,
  };

  return { wait, nextKey: () => keys.shift(), viewport, present, presentScreen, scales: () => gl !== null, audioRate, audioBacklog, audioPush, tone,
    persist, directoryReady: () => persist(false), notice: (line) => sayLasting(`program: ${line}`, line), replaying, files,
    ended: end, result, deck, stake: stakeChanged, linkRefused: forgetLink };
})();
