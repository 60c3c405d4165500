// SPDX-License-Identifier: BSD-3-Clause
// The demo page: a file (or the shipped sample) denoised on the page with
// the package's Denoiser, played with an instant A/B switch, or the
// microphone through AnrNode; every setting live, spectrograms before and
// after, the noise floor in and out, the denoised WAV to download.
//
// 16-bit WAV files at 8000 or 16000 Hz are read as they are, so the output
// equals anr-denoise's bit for bit; any other file is decoded (first
// channel) and resampled to 16000 Hz by the browser.
import { AnrError, detectFeatures, loadAnr, paramFields, presets } from '../anr.js';
import { decodeWav, encodeWav } from '../wav.js';

const $ = (id) => document.getElementById(id);
const SAMPLE_URL = '../../samples/speech_in_noise_16k.wav';

// The page's state, also read by the browser tests.
const demo = {
  anr: null,
  name: '',
  rate: 16000,
  original: null,   // Int16Array
  denoised: null,   // Int16Array
  runs: 0,          // finished runs of the denoiser
  floor: null,      // { inputDbfs, outputDbfs, frames } of the last run
  params: null,
  listening: 'denoised',
  ctx: null,
  playing: null,    // { sources, gains, startedAt, offset }
  offset: 0,        // seconds, while paused
  mic: null,
  sonoIn: null,
  sonoOut: null,
};
window.anrDemo = demo;

function setStatus(text, state = '') {
  $('status').textContent = text;
  $('status').dataset.state = state;
}

// ---- Settings -----------------------------------------------------------

const controls = new Map(); // field name -> { input, value }

function buildControls() {
  for (const f of paramFields) {
    const label = document.createElement('label');
    const name = document.createElement('span');
    name.textContent = f.help;
    name.title = f.name;
    const value = document.createElement('output');
    const input = document.createElement('input');
    input.id = `param-${f.name}`;
    input.dataset.field = f.name;
    if (f.switch) {
      input.type = 'checkbox';
      label.append(name, input);
    } else {
      input.type = 'range';
      input.min = String(f.min);
      input.max = String(f.max);
      input.step = '1';
      label.append(name, value, input);
    }
    input.addEventListener('input', () => {
      demo.params = { ...demo.params, [f.name]: f.switch ? (input.checked ? 1 : 0) : Number(input.value) };
      showParams();
      applySettings();
    });
    controls.set(f.name, { input, value, field: f });
    $('fields').append(label);
  }
  $('preset').addEventListener('change', () => {
    demo.params = demo.anr.resolveParams({}, { preset: Number($('preset').value) });
    showParams();
    applySettings();
  });
}

function showParams() {
  for (const [name, c] of controls) {
    const v = demo.params[name];
    if (c.field.switch) c.input.checked = v === 1;
    else {
      c.input.value = String(v);
      c.value.textContent = `${v}${c.field.unit ? ` ${c.field.unit}` : ''}`;
    }
  }
  // The preset shown is the one the settings equal, if any.
  const p = presets.findIndex((_, i) => {
    const want = demo.anr.resolveParams({}, { preset: i });
    return Object.keys(want).every((k) => want[k] === demo.params[k]);
  });
  if (p >= 0) $('preset').value = String(p);
}

let reprocessTimer = 0;
function applySettings() {
  try {
    demo.anr.resolveParams(demo.params);
    $('settings-error').textContent = '';
  } catch (e) {
    $('settings-error').textContent = e instanceof AnrError ? e.message : String(e);
    return;
  }
  if (demo.mic) {
    demo.mic.node.setParams(demo.params).catch((e) => { $('settings-error').textContent = e.message; });
  } else if (demo.denoised) {
    clearTimeout(reprocessTimer);
    reprocessTimer = setTimeout(() => denoise(), 60);
  }
}

// ---- Loading ------------------------------------------------------------

function context() {
  if (!demo.ctx) demo.ctx = new AudioContext({ sampleRate: 16000 });
  if (demo.ctx.state === 'suspended') demo.ctx.resume();
  return demo.ctx;
}

async function loadBytes(bytes, name) {
  stopMic();
  stop();
  let samples;
  let rate;
  let info;
  try {
    const wav = decodeWav(new Uint8Array(bytes));
    if (wav.sampleRate !== 8000 && wav.sampleRate !== 16000) throw new Error('rate');
    samples = wav.samples;
    rate = wav.sampleRate;
    info = `16-bit WAV, ${rate} Hz${wav.channels > 1 ? `, first of ${wav.channels} channels` : ''}`;
  } catch {
    // Any other file: the browser decodes it and resamples it to 16 kHz.
    const offline = new OfflineAudioContext(1, 1, 16000);
    const buffer = await offline.decodeAudioData(bytes.slice(0));
    const x = buffer.getChannelData(0);
    samples = new Int16Array(x.length);
    for (let i = 0; i < x.length; ++i) samples[i] = Math.max(-32768, Math.min(32767, Math.round(x[i] * 32768)));
    rate = 16000;
    info = `decoded by the browser, ${buffer.numberOfChannels > 1 ? 'first channel, ' : ''}resampled to 16000 Hz`;
  }
  demo.name = name;
  demo.rate = rate;
  demo.original = samples;
  demo.denoised = null;
  demo.floor = null;
  demo.offset = 0;
  demo.sonoIn = spectrogram(samples, rate);
  demo.sonoOut = null;
  $('source-info').textContent = `${name}: ${(samples.length / rate).toFixed(2)} s, ${info}`;
  $('floor-in').textContent = '';
  $('floor-out').textContent = '';
  $('process').disabled = false;
  $('play').disabled = false;
  $('position').disabled = false;
  $('download').disabled = true;
  setStatus('Loaded: press Denoise.', 'loaded');
  draw();
}

// ---- Denoising a file ---------------------------------------------------

function denoise() {
  if (!demo.original) return;
  const t0 = performance.now();
  const d = demo.anr.createDenoiser({ sampleRate: demo.rate, params: demo.params });
  const head = d.process(demo.original);
  const tail = d.flush();
  const out = new Int16Array(head.length + tail.length);
  out.set(head);
  out.set(tail, head.length);
  demo.floor = d.noiseFloor();
  d.destroy();
  const ms = performance.now() - t0;
  demo.denoised = out;
  demo.runs += 1;
  demo.sonoOut = spectrogram(out, demo.rate);
  showFloor(demo.floor);
  $('download').disabled = false;
  const frames = Math.ceil(demo.original.length / (demo.rate / 100));
  setStatus(`Denoised ${frames} frames in ${ms.toFixed(0)} ms ` +
    `(${((demo.original.length / demo.rate) * 1000 / ms).toFixed(0)}x real time).`, 'denoised');
  if (demo.playing) play(position()); // the new output, at the same place
  draw();
}

function showFloor(f) {
  $('floor-in').textContent = `noise floor ${f.inputDbfs.toFixed(1)} dBFS`;
  $('floor-out').textContent = `noise floor ${f.outputDbfs.toFixed(1)} dBFS ` +
    `(${(f.outputDbfs - f.inputDbfs).toFixed(1)} dB)`;
}

// ---- Playing with A/B ---------------------------------------------------

function toBuffer(ctx, samples, rate) {
  const b = ctx.createBuffer(1, samples.length, rate);
  const x = b.getChannelData(0);
  for (let i = 0; i < samples.length; ++i) x[i] = samples[i] / 32768;
  return b;
}

function duration() {
  return demo.original ? demo.original.length / demo.rate : 0;
}

function position() {
  if (!demo.playing) return demo.offset;
  return Math.min(duration(), demo.playing.offset + demo.ctx.currentTime - demo.playing.startedAt);
}

// Both versions play together from `at`; the switch only changes which one
// is heard, so it is instant and keeps the place.
function play(at = demo.offset) {
  stop(false);
  const ctx = context();
  if (at >= duration()) at = 0;
  const versions = { original: demo.original, denoised: demo.denoised || demo.original };
  const sources = {};
  const gains = {};
  const when = ctx.currentTime + 0.02;
  for (const [k, samples] of Object.entries(versions)) {
    const s = ctx.createBufferSource();
    s.buffer = toBuffer(ctx, samples, demo.rate);
    const g = ctx.createGain();
    g.gain.value = k === heard() ? 1 : 0;
    s.connect(g).connect(ctx.destination);
    s.start(when, at);
    sources[k] = s;
    gains[k] = g;
  }
  sources.original.onended = () => {
    if (demo.playing && demo.playing.sources === sources) stop(true);
  };
  demo.playing = { sources, gains, startedAt: when, offset: at };
  $('play').textContent = 'Pause';
}

function heard() {
  return demo.listening === 'original' || !demo.denoised ? 'original' : 'denoised';
}

function stop(keepPlace = true) {
  if (!demo.playing) return;
  const at = position();
  for (const s of Object.values(demo.playing.sources)) {
    s.onended = null;
    s.stop();
  }
  demo.playing = null;
  demo.offset = keepPlace && at < duration() ? at : 0;
  $('play').textContent = 'Play';
}

function listen(which) {
  demo.listening = which;
  $('ab-a').setAttribute('aria-pressed', String(which === 'original'));
  $('ab-b').setAttribute('aria-pressed', String(which === 'denoised'));
  if (demo.playing) {
    for (const [k, g] of Object.entries(demo.playing.gains)) g.gain.value = k === heard() ? 1 : 0;
  }
  if (demo.mic) demo.mic.node.bypass = which === 'original';
}

// ---- Microphone ---------------------------------------------------------

async function startMic() {
  stop();
  const ctx = context();
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
  } catch (e) {
    setStatus(`No microphone: ${e.message}`, 'error');
    return;
  }
  let node;
  try {
    const { AnrNode } = await import('../anr-node.js');
    node = await AnrNode.create(ctx, { params: demo.params, variant: demo.anr.variant });
  } catch (e) {
    stream.getTracks().forEach((t) => t.stop());
    setStatus(`The microphone path needs AudioWorklet: ${e.message}`, 'error');
    return;
  }
  const source = ctx.createMediaStreamSource(stream);
  const before = ctx.createAnalyser();
  const after = ctx.createAnalyser();
  for (const a of [before, after]) {
    a.fftSize = 512;
    a.smoothingTimeConstant = 0;
  }
  const monitor = ctx.createGain();
  monitor.gain.value = $('monitor').checked ? 1 : 0;
  source.connect(before);
  source.connect(node).connect(after);
  node.connect(monitor).connect(ctx.destination);
  node.bypass = demo.listening === 'original';
  demo.mic = { stream, source, node, before, after, monitor, stats: [] };
  node.addEventListener('stats', (e) => {
    demo.mic.stats.push(e.stats);
    if (e.stats.noiseFloor.frames > 0) showFloor(e.stats.noiseFloor);
  });
  $('mic').textContent = 'Stop the microphone';
  $('process').disabled = true;
  $('play').disabled = true;
  $('source-info').textContent = `Microphone, at 16000 Hz through the AudioWorklet (${node.variant} module, ` +
    `${(node.latency * 1000).toFixed(0)} ms latency)`;
  setStatus('Listening to the microphone.', 'mic');
  clearCanvas($('sono-in'));
  clearCanvas($('sono-out'));
}

function stopMic() {
  const m = demo.mic;
  if (!m) return;
  m.stream.getTracks().forEach((t) => t.stop());
  m.source.disconnect();
  m.node.dispose();
  m.monitor.disconnect();
  demo.mic = null;
  $('mic').textContent = 'Use the microphone';
  $('process').disabled = !demo.original;
  $('play').disabled = !demo.original;
  setStatus('Microphone stopped.', 'idle');
}

// ---- Spectrograms -------------------------------------------------------

const PALETTE = (() => {
  const p = new Uint8ClampedArray(256 * 4);
  for (let i = 0; i < 256; ++i) {
    const t = i / 255;
    p[4 * i] = Math.round(255 * Math.min(1, Math.max(0, 1.6 * t - 0.25)));
    p[4 * i + 1] = Math.round(255 * Math.min(1, Math.max(0, 1.7 * t - 0.75)) ** 0.9);
    p[4 * i + 2] = Math.round(255 * Math.min(1, Math.max(0, t < 0.5 ? 0.25 + 1.3 * t : 1.6 - 1.8 * t)));
    p[4 * i + 3] = 255;
  }
  return p;
})();

function fftMagnitudes(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; ++i) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const a = (-2 * Math.PI) / len;
    for (let i = 0; i < n; i += len) {
      for (let k = 0; k < len / 2; ++k) {
        const c = Math.cos(a * k), s = Math.sin(a * k);
        const xr = re[i + k + len / 2] * c - im[i + k + len / 2] * s;
        const xi = re[i + k + len / 2] * s + im[i + k + len / 2] * c;
        re[i + k + len / 2] = re[i + k] - xr;
        im[i + k + len / 2] = im[i + k] - xi;
        re[i + k] += xr;
        im[i + k] += xi;
      }
    }
  }
}

// One column per 10 ms frame, 20 ms Hann window, -110..-20 dB in 256 steps.
function spectrogram(samples, rate) {
  const hop = rate / 100;
  const n = rate === 16000 ? 512 : 256;
  const bins = n / 2;
  const cols = Math.ceil(samples.length / hop);
  const canvas = document.createElement('canvas');
  canvas.width = cols;
  canvas.height = bins;
  const g = canvas.getContext('2d');
  const img = g.createImageData(cols, bins);
  const win = Float64Array.from({ length: 2 * hop }, (_, i) => 0.5 - 0.5 * Math.cos((2 * Math.PI * (i + 0.5)) / (2 * hop)));
  const norm = 4 / (hop * hop * 32768 * 32768); // a full-scale sine reads 0 dB
  const re = new Float64Array(n), im = new Float64Array(n);
  for (let c = 0; c < cols; ++c) {
    re.fill(0);
    im.fill(0);
    const from = c * hop - hop / 2;
    for (let i = 0; i < 2 * hop; ++i) {
      const v = samples[from + i];
      re[i] = v === undefined ? 0 : v * win[i];
    }
    fftMagnitudes(re, im);
    for (let b = 0; b < bins; ++b) {
      const db = 10 * Math.log10((re[b] * re[b] + im[b] * im[b]) * norm + 1e-12);
      const level = Math.max(0, Math.min(255, Math.round(((db + 110) / 90) * 255)));
      img.data.set(PALETTE.subarray(4 * level, 4 * level + 4), 4 * ((bins - 1 - b) * cols + c));
    }
  }
  g.putImageData(img, 0, 0);
  return canvas;
}

function clearCanvas(c) {
  const g = c.getContext('2d');
  g.fillStyle = '#0b0f19';
  g.fillRect(0, 0, c.width, c.height);
}

// A file's spectrogram: shown dim, lit up to where the sound has played.
function drawFile(canvas, image) {
  const g = canvas.getContext('2d');
  clearCanvas(canvas);
  if (!image) return;
  const w = canvas.width, h = canvas.height;
  const played = duration() ? position() / duration() : 0;
  g.imageSmoothingEnabled = true;
  g.drawImage(image, 0, 0, w, h);
  if (demo.playing) {
    const px = Math.round(played * w);
    g.fillStyle = 'rgba(11, 15, 25, 0.6)';
    g.fillRect(px, 0, w - px, h);
  }
  if (played > 0) {
    g.fillStyle = '#fff';
    g.fillRect(Math.round(played * w), 0, 2, h);
  }
}

// The microphone's: scrolling, one column per animation frame.
const liveBins = new Uint8Array(256);
function drawLive(canvas, analyser) {
  const g = canvas.getContext('2d');
  const w = canvas.width, h = canvas.height, step = 2;
  g.drawImage(canvas, step, 0, w - step, h, 0, 0, w - step, h);
  analyser.getByteFrequencyData(liveBins);
  for (let y = 0; y < h; ++y) {
    const b = Math.floor(((h - 1 - y) / h) * analyser.frequencyBinCount);
    const level = liveBins[b];
    g.fillStyle = `rgb(${PALETTE[4 * level]},${PALETTE[4 * level + 1]},${PALETTE[4 * level + 2]})`;
    g.fillRect(w - step, y, step, 1);
  }
}

function draw() {
  if (demo.mic) {
    drawLive($('sono-in'), demo.mic.before);
    drawLive($('sono-out'), demo.mic.after);
    return;
  }
  drawFile($('sono-in'), demo.sonoIn);
  drawFile($('sono-out'), demo.sonoOut);
  const t = position();
  $('time').textContent = `${t.toFixed(1)} / ${duration().toFixed(1)} s`;
  if (document.activeElement !== $('position')) $('position').value = String(duration() ? Math.round((t / duration()) * 1000) : 0);
}

function frame() {
  if (demo.playing || demo.mic) draw();
  requestAnimationFrame(frame);
}

// ---- Wiring -------------------------------------------------------------

function download() {
  const blob = new Blob([encodeWav(demo.denoised, demo.rate)], { type: 'audio/wav' });
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = `${demo.name.replace(/\.[^.]*$/, '') || 'sound'}-denoised.wav`;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

async function main() {
  buildControls();
  try {
    // ?variant=scalar forces the scalar module where SIMD128 would be taken.
    const forced = new URLSearchParams(location.search).get('variant');
    demo.anr = await loadAnr(forced ? { variant: forced } : {});
  } catch (e) {
    $('module').textContent = `The module did not load: ${e.message}`;
    return;
  }
  demo.params = demo.anr.resolveParams({});
  showParams();
  const simd = detectFeatures().simd128 ? 'has' : 'lacks';
  $('module').textContent = `Engine ${demo.anr.version.versionText}; ${demo.anr.variant} module ` +
    `(${demo.anr.file}); this browser ${simd} WebAssembly SIMD128` +
    `${typeof AudioWorkletNode === 'function' ? '' : ' and has no AudioWorklet (no microphone path)'}.`;
  $('file').addEventListener('change', async () => {
    const f = $('file').files[0];
    if (f) await loadBytes(await f.arrayBuffer(), f.name).catch((e) => setStatus(`Cannot read ${f.name}: ${e.message}`, 'error'));
  });
  $('sample').addEventListener('click', async () => {
    const r = await fetch(SAMPLE_URL);
    if (!r.ok) {
      setStatus('The sample is served from the repository root (see the README).', 'error');
      return;
    }
    await loadBytes(await r.arrayBuffer(), 'speech_in_noise_16k.wav');
  });
  $('mic').addEventListener('click', () => (demo.mic ? stopMic() : startMic()));
  $('monitor').addEventListener('change', () => {
    if (demo.mic) demo.mic.monitor.gain.value = $('monitor').checked ? 1 : 0;
  });
  $('process').addEventListener('click', () => denoise());
  $('play').addEventListener('click', () => (demo.playing ? stop() : play()));
  $('ab-a').addEventListener('click', () => listen('original'));
  $('ab-b').addEventListener('click', () => listen('denoised'));
  $('download').addEventListener('click', download);
  $('position').addEventListener('input', () => {
    const at = (Number($('position').value) / 1000) * duration();
    if (demo.playing) play(at);
    else demo.offset = at;
    draw();
  });
  document.addEventListener('keydown', (e) => {
    if (e.target instanceof HTMLInputElement && e.target.type !== 'range' && e.target.type !== 'checkbox') return;
    if (e.key === 'a' || e.key === 'A') listen('original');
    else if (e.key === 'b' || e.key === 'B') listen('denoised');
    else if (e.key === ' ' && demo.original && !demo.mic) {
      e.preventDefault();
      if (demo.playing) stop();
      else play();
    }
  });
  clearCanvas($('sono-in'));
  clearCanvas($('sono-out'));
  setStatus('Open a file, use the sample or the microphone.', 'ready');
  requestAnimationFrame(frame);
}

main();
