// SPDX-License-Identifier: BSD-3-Clause
// tovra-anr: the fixed-point noise-reduction engine compiled to WebAssembly.
//
//   import { createDenoiser } from 'tovra-anr';
//   const d = await createDenoiser({ sampleRate: 16000, preset: 1 });
//   const out = d.process(chunk);   // Int16Array or Float32Array, any length
//   const tail = d.flush();         // the rest, once the input has ended
//   d.destroy();
//
// The engine works on 10 ms frames and returns each frame one frame later.
// A denoiser collects whole frames from chunks of any length and drops the
// first frame of the engine's output, so that everything process() and
// flush() return, put end to end, lines up sample for sample with the input
// (as anr-denoise writes it). Until flush() it holds back between one and
// two frames: `latency` tells how many samples.
//
// This file has no dependencies and touches no browser or Node API at load
// time, so that an AudioWorkletGlobalScope can import it (worklet.js).

// The modules this package ships, best first: the first whose features the
// runtime has is loaded. Both give the same output bit for bit; the SIMD128
// one runs the engine's vector loops.
export const moduleVariants = Object.freeze([
  Object.freeze({ name: 'simd128', file: 'anr-simd128.wasm', needs: Object.freeze(['simd128']) }),
  Object.freeze({ name: 'scalar', file: 'anr.wasm', needs: Object.freeze([]) }),
]);

// A one-function module using a 128-bit vector instruction (i32.const 0,
// i8x16.splat): it validates only where the runtime has SIMD128.
const SIMD128_PROBE = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, // magic, version 1
  0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b,       // type: () -> v128
  0x03, 0x02, 0x01, 0x00,                         // one function of type 0
  0x0a, 0x08, 0x01, 0x06, 0x00, 0x41, 0x00, 0xfd, 0x0f, 0x0b, // body
]);

/** The WebAssembly features the loader chooses a module by. */
export function detectFeatures() {
  return { simd128: WebAssembly.validate(SIMD128_PROBE) };
}

/** The variant loadAnr() takes for these features. */
export function selectVariant(features = detectFeatures()) {
  const v = moduleVariants.find((m) => m.needs.every((f) => features[f]));
  if (!v) throw new Error('no module of tovra-anr runs here');
  return v;
}

// ---- Parameters ---------------------------------------------------------

/** Engine status codes (0 is success). */
export const Status = Object.freeze({
  OK: 0, NULL_SIZE: -1, NULL_HANDLE: -2, NULL_MEMORY: -3, NULL_PARAMS: -4, MEMORY_SIZE: -5,
  RATE_FLAG: -6, MAX_ATTEN: -7, HPF_ENABLE: -8, LOW_BAND_SCALE: -9, VAD_THRESHOLD: -10,
  SUBBAND_BIAS: -11, TONAL_ENABLE: -12, NULL_INPUT: -13, NULL_OUTPUT: -14, BAD_HANDLE: -16,
  NULL_VERSION: -17, HIGH_BAND_SLOPE: -18, FFT_INIT: -19,
});

// Every tunable field of the parameter record: its byte offset and type,
// the range the engine accepts, the range the type holds, the status the
// engine's check gives for it.
const FIELDS = [
  { name: 'hpfEnable', offset: 1, type: 'u8', min: 0, max: 1, switch: true, status: -8,
    help: 'high-pass pre-filter' },
  { name: 'maxAttenDb', offset: 2, type: 'u16', min: 0, max: 25, unit: ' dB', status: -7,
    help: 'deepest attenuation per band' },
  { name: 'lowBandSnrScale', offset: 4, type: 'i16', min: 16384, max: 32767, status: -9,
    help: 'Q15 weight of the SNR of bands 0..4' },
  { name: 'vadThresholdDb', offset: 6, type: 'u16', min: 10, max: 30, unit: ' dB', status: -10,
    help: 'level threshold of the voice detector' },
  { name: 'subbandVadBias', offset: 8, type: 'u16', min: 0, max: 1024, status: -11,
    help: 'drift added to the sub-band noise floors' },
  { name: 'highBandNoiseSlope', offset: 10, type: 'u16', min: 0, max: 24567, status: -18,
    help: 'noise over-estimate of the upper bands' },
  { name: 'highBandAttenSlope', offset: 12, type: 'i16', min: 0, max: 32767, status: -18,
    help: 'extra attenuation of the upper bands' },
  { name: 'tonalVadEnable', offset: 14, type: 'u8', min: 0, max: 1, switch: true, status: -12,
    help: 'tonal hold of the voice detector' },
];
const TYPE_RANGE = { u8: [0, 255], u16: [0, 65535], i16: [-32768, 32767] };
const PARAMS_BYTES = 20;

/** Each field's name, accepted range, unit and meaning (for building controls). */
export const paramFields = Object.freeze(FIELDS.map((f) => Object.freeze({
  name: f.name, min: f.min, max: f.max, switch: !!f.switch, unit: (f.unit || '').trim(), help: f.help,
})));

/** The presets of the host plug-in wrapper and anr-denoise --preset, over the defaults. */
export const presets = Object.freeze([
  Object.freeze({}),
  Object.freeze({ maxAttenDb: 8, tonalVadEnable: 1 }),
  Object.freeze({ maxAttenDb: 15, tonalVadEnable: 0 }),
]);

/** A refused parameter, sample rate or an engine failure; `code` is the engine's status when it gave one. */
export class AnrError extends Error {
  constructor(message, code = undefined, field = undefined) {
    super(message);
    this.name = 'AnrError';
    this.code = code;
    this.field = field;
  }
}

function rangeText(f) {
  return f.switch ? '0 or 1 (or a boolean)' : `${f.min}..${f.max}${f.unit || ''}`;
}

// A field's value as a number the record's type holds, or a refusal.
function fieldValue(f, v) {
  if (f.switch && typeof v === 'boolean') return v ? 1 : 0;
  if (typeof v !== 'number' || !Number.isInteger(v)) {
    throw new AnrError(`${f.name} must be a whole number, ${rangeText(f)}, got ${String(v)}`, undefined, f.name);
  }
  const [lo, hi] = TYPE_RANGE[f.type];
  if (v < lo || v > hi) {
    throw new AnrError(`${f.name} must be ${rangeText(f)}, got ${v}`, undefined, f.name);
  }
  return v;
}

// Defaults, then the preset, then the given fields; unknown names refused.
function resolveParams(defaults, base, changes, preset) {
  const p = { ...base };
  if (preset !== undefined) {
    if (!Number.isInteger(preset) || preset < 0 || preset >= presets.length) {
      throw new AnrError(`preset must be 0, 1 or 2, got ${String(preset)}`, undefined, 'preset');
    }
    Object.assign(p, defaults, presets[preset]);
  }
  for (const [name, v] of Object.entries(changes || {})) {
    const f = FIELDS.find((x) => x.name === name);
    if (!f) throw new AnrError(`unknown parameter '${name}'`, undefined, name);
    p[name] = fieldValue(f, v);
  }
  return p;
}

// ---- The module ---------------------------------------------------------

const FULL_SCALE = 32768;

function roundHalfEven(v) {
  const r = Math.round(v);
  return r - v === 0.5 && r % 2 !== 0 ? r - 1 : r;
}

function meanSquare(a, from, count) {
  let s = 0;
  for (let i = 0; i < count; ++i) s += a[from + i] * a[from + i];
  return count ? s / count : 0;
}

function dbfs(meanSq) {
  const p = meanSq / (FULL_SCALE * FULL_SCALE);
  return p > 0 ? Math.max(10 * Math.log10(p), -120) : -120;
}

// The NUL-padded text of `bytes` bytes at `at` (TextDecoder is missing in a worklet).
function cString(u8, at, bytes) {
  let s = '';
  for (let i = 0; i < bytes && u8[at + i] !== 0; ++i) s += String.fromCharCode(u8[at + i]);
  return s;
}

class AnrModule {
  #exports;
  #buffer = null;
  #u8;
  #view;
  #scratch; // 20-byte record and a handle slot for the one-off calls

  constructor(instance, variant) {
    this.#exports = instance.exports;
    if (typeof this.#exports._initialize === 'function') this.#exports._initialize();
    this.variant = variant.name;
    this.file = variant.file;
    this.#scratch = this.#malloc(PARAMS_BYTES + 4);
    const sizeAt = this.#scratch + PARAMS_BYTES;
    this.#call('Tovra_ipcANR_GetSize', sizeAt);
    this.memorySize = this.view.getUint32(sizeAt, true);
    const defaultsAt = this.#exports.g_stTovra_ANR_Params.value;
    this.defaults = Object.freeze(this.readParams(defaultsAt));
    this.#call('Tovra_ipcANR_GetVersion', sizeAt);
    const v = this.view.getUint32(sizeAt, true);
    this.version = Object.freeze({
      buildTool: cString(this.u8, v, 64),
      versionText: cString(this.u8, v + 64, 64),
      buildTime: cString(this.u8, v + 128, 64),
    });
  }

  get exports() { return this.#exports; }

  // Views of linear memory, made again after it has grown.
  #refresh() {
    const b = this.#exports.memory.buffer;
    if (b !== this.#buffer) {
      this.#buffer = b;
      this.#u8 = new Uint8Array(b);
      this.#view = new DataView(b);
    }
  }
  get u8() { this.#refresh(); return this.#u8; }
  get view() { this.#refresh(); return this.#view; }
  heap16(at, count) { this.#refresh(); return new Int16Array(this.#buffer, at, count); }

  #malloc(bytes) {
    const p = this.#exports.malloc(bytes);
    if (!p) throw new AnrError(`out of memory for ${bytes} bytes`);
    return p;
  }
  malloc(bytes) { return this.#malloc(bytes); }
  free(p) { this.#exports.free(p); }

  #call(name, ...args) { return this.#exports[name](...args); }

  readParams(at) {
    const v = this.view;
    const p = {};
    for (const f of FIELDS) {
      p[f.name] = f.type === 'u8' ? v.getUint8(at + f.offset)
        : f.type === 'u16' ? v.getUint16(at + f.offset, true) : v.getInt16(at + f.offset, true);
    }
    return p;
  }

  writeParams(at, p, rateFlag) {
    const v = this.view;
    for (let i = 0; i < PARAMS_BYTES; ++i) v.setUint8(at + i, 0);
    v.setUint8(at, rateFlag);
    for (const f of FIELDS) {
      if (f.type === 'u8') v.setUint8(at + f.offset, p[f.name]);
      else if (f.type === 'u16') v.setUint16(at + f.offset, p[f.name], true);
      else v.setInt16(at + f.offset, p[f.name], true);
    }
  }

  // The engine's own check of a complete record; throws on a refusal.
  assertParams(p, rateFlag = 0) {
    this.writeParams(this.#scratch, p, rateFlag);
    const st = this.#call('Tovra_ipcANR_Check', this.#scratch, 1);
    if (st !== Status.OK) throw refusal(st, p);
  }

  /**
   * The full record for `changes` over the defaults (or over `base`), after
   * `preset` when given, as the engine accepts it; throws AnrError otherwise.
   */
  resolveParams(changes = {}, { preset, base } = {}) {
    const p = resolveParams(this.defaults, base || this.defaults, changes, preset);
    this.assertParams(p);
    return p;
  }

  createDenoiser(options = {}) {
    return new Denoiser(this, options);
  }
}

function refusal(status, p) {
  let f = FIELDS.find((x) => x.status === status);
  if (status === Status.HIGH_BAND_SLOPE) {
    f = p.highBandNoiseSlope > 24567 ? FIELDS[5] : FIELDS[6];
  }
  if (!f) return new AnrError(`the engine refused the parameters (code ${status})`, status);
  return new AnrError(`${f.name} must be ${rangeText(f)}, got ${p[f.name]}`, status, f.name);
}

/** One engine instance for one channel at 8000 or 16000 Hz. */
export class Denoiser {
  #m;
  #block = 0;
  #handle = 0;
  #inAt = 0;
  #outAt = 0;
  #paramsAt = 0;
  #frame;         // samples waiting for the next frame
  #pending = 0;
  #firstOutput = true;
  #engineIn = 0;  // samples of this stream given to the engine
  #engineOut = 0; // samples of its output handed out
  #params;
  #meter;         // mean square per frame: in, and the aligned out
  #window;

  constructor(module, { sampleRate = 16000, preset, params = {}, noiseFloorWindow = 0 } = {}) {
    if (sampleRate !== 8000 && sampleRate !== 16000) {
      throw new AnrError(`sampleRate must be 8000 or 16000, got ${String(sampleRate)}`, Status.RATE_FLAG, 'sampleRate');
    }
    if (!Number.isInteger(noiseFloorWindow) || noiseFloorWindow < 0) {
      throw new AnrError(`noiseFloorWindow must be a whole number of frames, got ${String(noiseFloorWindow)}`);
    }
    this.#m = module;
    this.sampleRate = sampleRate;
    this.frameLength = sampleRate / 100;
    /** The engine's delay: one frame. */
    this.delay = this.frameLength;
    this.#params = module.resolveParams(params, { preset: preset ?? 0 });
    const n = this.frameLength;
    // One block: the instance (any alignment), the record, a handle slot,
    // a frame in and a frame out.
    const bytes = module.memorySize + PARAMS_BYTES + 4 + 4 * n;
    this.#block = module.malloc(bytes);
    this.#paramsAt = this.#block + module.memorySize;
    const handleAt = this.#paramsAt + PARAMS_BYTES;
    this.#inAt = handleAt + 4;
    this.#outAt = this.#inAt + 2 * n;
    module.writeParams(this.#paramsAt, this.#params, sampleRate === 16000 ? 1 : 0);
    const st = module.exports.Tovra_ipcANR_Init(handleAt, this.#block, module.memorySize, this.#paramsAt);
    if (st !== Status.OK) {
      module.free(this.#block);
      this.#block = 0;
      throw refusal(st, this.#params);
    }
    this.#handle = module.view.getUint32(handleAt, true);
    this.#frame = new Int16Array(n);
    this.#window = noiseFloorWindow;
    this.#meter = { input: [], output: [] };
  }

  #live() {
    if (!this.#handle) throw new AnrError('the denoiser was destroyed');
  }

  /** The parameters in force (a copy). */
  get params() { return { ...this.#params }; }

  /** Input samples taken but not yet returned (between one and two frames until flush()). */
  get latency() { return this.#engineIn - this.#engineOut; }

  /**
   * Replaces parameters from the next frame on: the given fields over the
   * ones in force, or over the preset's when `preset` is given. On a
   * refusal nothing changes.
   */
  setParams(changes = {}, { preset } = {}) {
    this.#live();
    const p = resolveParams(this.#m.defaults, this.#params, changes, preset);
    this.#m.writeParams(this.#paramsAt, p, this.sampleRate === 16000 ? 1 : 0);
    const st = this.#m.exports.Tovra_ipcANR_SetParams(this.#handle, this.#paramsAt);
    if (st !== Status.OK) throw refusal(st, p);
    this.#params = p;
  }

  /**
   * Denoises a chunk of any length (Int16Array, or Float32Array with full
   * scale 1.0, rounded half to even and clipped to 16 bits, NaN read as 0)
   * and returns the output samples now ready, of the same type.
   */
  process(input) {
    this.#live();
    const isFloat = input instanceof Float32Array;
    if (!isFloat && !(input instanceof Int16Array)) {
      throw new TypeError('process() takes an Int16Array or a Float32Array');
    }
    const n = this.frameLength;
    const frames = Math.floor((this.#pending + input.length) / n);
    const drop = frames > 0 && this.#firstOutput ? n : 0;
    const out = isFloat ? new Float32Array(frames * n - drop) : new Int16Array(frames * n - drop);
    this.#engineIn += input.length;
    let at = 0;
    let put = 0;
    const frame = this.#frame;
    while (at < input.length) {
      const take = Math.min(input.length - at, n - this.#pending);
      if (isFloat) {
        for (let i = 0; i < take; ++i) {
          const v = roundHalfEven(input[at + i] * FULL_SCALE);
          frame[this.#pending + i] = v !== v ? 0 : v > 32767 ? 32767 : v < -32768 ? -32768 : v;
        }
      } else {
        frame.set(input.subarray(at, at + take), this.#pending);
      }
      this.#pending += take;
      at += take;
      if (this.#pending === n) put = this.#apply(n, out, put);
    }
    return out;
  }

  /**
   * Ends the stream: the last partial frame, padded with zeros, and the
   * engine's delay go through, and the rest of the output comes back, so
   * that the whole output is as long as the whole input. Then a new stream
   * may start (the engine keeps what it has learnt about the noise).
   */
  flush({ float = false } = {}) {
    this.#live();
    const rest = this.#engineIn - this.#engineOut;
    const out = float ? new Float32Array(rest) : new Int16Array(rest);
    let put = 0;
    while (this.#firstOutput || this.#engineOut < this.#engineIn) put = this.#apply(this.#pending, out, put);
    this.#firstOutput = true;
    this.#engineIn = 0;
    this.#engineOut = 0;
    return out;
  }

  // One frame through the engine, `valid` samples of it input (the rest zeros).
  #apply(valid, out, put) {
    const m = this.#m;
    const n = this.frameLength;
    if (valid > 0) this.#addMeter('input', meanSquare(this.#frame, 0, valid));
    this.#frame.fill(0, valid);
    m.heap16(this.#inAt, n).set(this.#frame);
    const st = m.exports.Tovra_ipcANR_Apply(this.#handle, this.#inAt, this.#outAt);
    if (st !== Status.OK) throw new AnrError(`the engine failed (code ${st})`, st);
    this.#pending = 0;
    if (this.#firstOutput) {
      this.#firstOutput = false;
      return put;
    }
    const count = Math.min(n, this.#engineIn - this.#engineOut);
    const y = m.heap16(this.#outAt, count);
    this.#addMeter('output', meanSquare(y, 0, count));
    if (out instanceof Float32Array) {
      for (let i = 0; i < count; ++i) out[put + i] = y[i] / FULL_SCALE;
    } else {
      out.set(y, put);
    }
    this.#engineOut += count;
    return put + count;
  }

  #addMeter(which, v) {
    const m = this.#meter;
    m[which].push(v);
    const w = this.#window;
    if (w > 0 && m.input.length > 2 * w && m.output.length > w) {
      const drop = Math.min(m.input.length, m.output.length) - w;
      m.input.splice(0, drop);
      m.output.splice(0, drop);
    }
  }

  /**
   * The noise floor as anr-denoise reports it: the mean power of the
   * quietest tenth of the input's frames (from frame `skip` on), and of the
   * same frames in the output, in dBFS (digital silence reads -120).
   * With noiseFloorWindow set, only that many recent frames are kept.
   */
  noiseFloor({ skip = 0 } = {}) {
    const { input, output } = this.#meter;
    const all = Math.min(input.length, output.length);
    const first = Math.min(skip, all);
    const order = [];
    for (let i = first; i < all; ++i) order.push(i);
    order.sort((a, b) => input[a] - input[b]); // stable, as the tool's sort
    const used = Math.min(Math.max(1, Math.floor(order.length / 10)), order.length);
    let sumIn = 0;
    let sumOut = 0;
    for (let i = 0; i < used; ++i) {
      sumIn += input[order[i]];
      sumOut += output[order[i]];
    }
    const d = used || 1;
    return { inputDbfs: dbfs(sumIn / d), outputDbfs: dbfs(sumOut / d), frames: used };
  }

  /** Forgets the frames measured so far. */
  resetNoiseFloor() {
    this.#meter = { input: [], output: [] };
  }

  /** Frees the instance; any later call but destroy() throws. */
  destroy() {
    if (!this.#block) return;
    this.#m.free(this.#block);
    this.#block = 0;
    this.#handle = 0;
  }
}

// ---- Loading ------------------------------------------------------------

function imports() {
  // emcc's one import: called after memory.grow; the views are made anew
  // on their next use anyway.
  return { env: { emscripten_notify_memory_growth() {} } };
}

/**
 * Instantiates an already compiled module, synchronously (for a worklet,
 * which receives the module or its bytes from the page).
 */
export function instantiateAnr(moduleOrBytes, variantName = 'scalar') {
  const module = moduleOrBytes instanceof WebAssembly.Module ? moduleOrBytes : new WebAssembly.Module(moduleOrBytes);
  const variant = moduleVariants.find((v) => v.name === variantName) || { name: variantName, file: '' };
  return new AnrModule(new WebAssembly.Instance(module, imports()), variant);
}

const isNode = typeof process === 'object' && typeof process.versions?.node === 'string';

/** The bytes of a module file shipped beside this script. */
export async function fetchModuleBytes(file) {
  const url = new URL(file, import.meta.url);
  if (isNode && url.protocol === 'file:') {
    const { readFile } = await import('node:fs/promises');
    return readFile(url);
  }
  const r = await fetch(url);
  if (!r.ok) throw new AnrError(`cannot load ${url}: HTTP ${r.status}`);
  return new Uint8Array(await r.arrayBuffer());
}

let defaultModule = null;

/**
 * Loads the module: the best of moduleVariants for this runtime (or
 * `variant` by name), from beside this file, or from `wasm` (bytes or a
 * compiled WebAssembly.Module of that variant). Without options the module
 * is loaded once and shared.
 */
export async function loadAnr({ wasm, variant, features } = {}) {
  const shared = wasm === undefined && variant === undefined && features === undefined;
  if (shared && defaultModule) return defaultModule;
  const v = variant ? moduleVariants.find((m) => m.name === variant) : selectVariant(features);
  if (!v) throw new AnrError(`no module variant '${variant}'`);
  const source = wasm ?? (await fetchModuleBytes(v.file));
  const module = source instanceof WebAssembly.Module ? source : await WebAssembly.compile(source);
  const instance = await WebAssembly.instantiate(module, imports());
  const m = new AnrModule(instance, v);
  m.compiled = module;
  if (shared) defaultModule = m;
  return m;
}

/** createDenoiser(options) on the shared module. */
export async function createDenoiser(options = {}) {
  return (await loadAnr()).createDenoiser(options);
}
