// The screen: the program's pictures on the canvas, by WebGL or as the
// program scaled them, placed in the stage as the program asks.
import { $, stage } from './elements.js';
import { ended } from './life.js';
import { wake } from './waiting.js';

// The screen is drawn as the window draws it: each of its pixels a solid
// block, only the line where two meet blended by the share of it each
// covers. With WebGL the GPU does that from the screen itself; without,
// the program's own scaler hands over the final pixels (?renderer=2d
// asks for that path, ?renderer=webgl for the GPU's).
const canvas = $('screen');
// The moments frames were shown, kept only for the page's benchmark,
// which asks for them before the page starts.
export const frames = [];
const kMaxFrames = window.quandelmorixCountsFrames === true ? 100000 : 0;
export let firstPicture = null;
// The program has shown a picture: keys.js keeps keys from then on.
export let pictured = false;
// ?renderer=2d or ?renderer=webgl chooses. By default WebGL where it runs
// on a GPU; a WebGL drawn on the CPU (SwiftShader, llvmpipe: no GPU, a
// virtual machine) costs the machine several times the program's own
// scaler, as the window finds of such an OpenGL too.
const askedRenderer = (/(?:^|[?&])renderer=(2d|webgl)(?:&|$)/.exec(location.search.slice(1)) || [])[1];
const want2d = askedRenderer === '2d';
export let gl = null;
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
export function viewport() {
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
export function resized() {
  stageSize = null;
  wake();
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
export function fitEnded() {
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
  pictured = true;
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
export function present(heap, at, x, y, width, height, numbers, areasAt, count) {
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
export function presentScreen(heap, at, sourceWidth, x, y, width, height) {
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
