// SPDX-License-Identifier: BSD-3-Clause
// AudioWorkletProcessor 'tovra-anr': one denoiser on the first input
// channel, the result on every output channel. Made by AnrNode (anr-node.js),
// which hands it the module's bytes in processorOptions:
//   { wasm: ArrayBuffer, variant, preset, params }
//
// The engine needs 10 ms frames and the render quantum is 128 samples, so
// the output runs a fixed `latencySamples` behind the input (288 at 16 kHz,
// 144 at 8 kHz: 18 ms); the dry signal for bypass is delayed as much, so an
// A/B switch stays at the same position. At a context rate other than 8000
// or 16000 Hz the processor passes its input through and reports an error.
//
// Messages in: { type: 'params', changes, preset, id }, { type: 'bypass', on },
// { type: 'destroy' }. Out: { type: 'ready', latencySamples, variant },
// { type: 'params', id, params } or { type: 'error', id, message, code, field },
// and about four times a second { type: 'stats', inputDbfs, outputDbfs, noiseFloor }.
import { instantiateAnr } from './anr.js';

const QUANTUM = 128;
const STATS_EVERY = 0.25; // seconds

// The smallest delay for which every quantum's output is ready: one frame
// for the engine plus the longest wait for a frame to fill.
function workletLatency(frameLength, quantum = QUANTUM) {
  let worst = 0;
  for (let k = 1; k <= frameLength; ++k) worst = Math.max(worst, (quantum * k) % frameLength);
  return frameLength + worst;
}

class Fifo {
  constructor(capacity, primed) {
    this.buf = new Float32Array(capacity);
    this.read = 0;
    this.size = primed; // starts with `primed` zeros
  }
  push(x) {
    const cap = this.buf.length;
    for (let i = 0; i < x.length; ++i) this.buf[(this.read + this.size + i) % cap] = x[i];
    this.size += x.length;
  }
  pop(into) {
    const cap = this.buf.length;
    for (let i = 0; i < into.length; ++i) into[i] = this.buf[(this.read + i) % cap];
    this.read = (this.read + into.length) % cap;
    this.size -= into.length;
  }
}

function levelDbfs(x) {
  let s = 0;
  for (let i = 0; i < x.length; ++i) s += x[i] * x[i];
  const p = x.length ? s / x.length : 0;
  return p > 0 ? Math.max(10 * Math.log10(p), -120) : -120;
}

class AnrProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions || {};
    this.alive = true;
    this.bypass = false;
    this.port.onmessage = (e) => this.onMessage(e.data);
    try {
      if (sampleRate !== 8000 && sampleRate !== 16000) {
        throw Object.assign(new Error(`the AudioContext runs at ${sampleRate} Hz; the engine takes 8000 or 16000 Hz`), { code: -6, field: 'sampleRate' });
      }
      this.module = instantiateAnr(o.wasm, o.variant);
      this.denoiser = this.module.createDenoiser({ sampleRate, preset: o.preset, params: o.params, noiseFloorWindow: 1000 });
      const n = this.denoiser.frameLength;
      this.latency = workletLatency(n);
      const cap = this.latency + 2 * n + 2 * QUANTUM;
      this.wet = new Fifo(cap, this.latency);
      this.dry = new Fifo(cap, this.latency);
      this.block = new Float32Array(QUANTUM);
      this.dryBlock = new Float32Array(QUANTUM);
      this.silence = new Float32Array(QUANTUM);
      this.statIn = [];
      this.statOut = [];
      this.statSamples = 0;
      this.port.postMessage({ type: 'ready', latencySamples: this.latency, variant: this.module.variant });
    } catch (err) {
      this.denoiser = null;
      this.port.postMessage({ type: 'error', message: err.message, code: err.code, field: err.field });
    }
  }

  onMessage(m) {
    if (m.type === 'destroy') {
      this.alive = false;
      if (this.denoiser) this.denoiser.destroy();
      this.denoiser = null;
    } else if (m.type === 'bypass') {
      this.bypass = !!m.on;
    } else if (m.type === 'params' && this.denoiser) {
      try {
        this.denoiser.setParams(m.changes || {}, { preset: m.preset });
        this.port.postMessage({ type: 'params', id: m.id, params: this.denoiser.params });
      } catch (err) {
        this.port.postMessage({ type: 'error', id: m.id, message: err.message, code: err.code, field: err.field });
      }
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const x = inputs[0] && inputs[0].length ? inputs[0][0] : this.silence || new Float32Array(QUANTUM);
    if (!this.denoiser) {
      // Pass-through: a processor that cannot denoise still carries the sound.
      for (const ch of out) ch.set(x.subarray(0, ch.length));
      return this.alive;
    }
    this.wet.push(this.denoiser.process(x));
    this.dry.push(x);
    if (this.block.length !== x.length) {
      this.block = new Float32Array(x.length);
      this.dryBlock = new Float32Array(x.length);
    }
    const y = this.block;
    const d = this.dryBlock;
    this.wet.pop(y);
    this.dry.pop(d);
    const chosen = this.bypass ? d : y;
    for (const ch of out) ch.set(chosen.subarray(0, ch.length));
    this.stats(d, chosen);
    return this.alive;
  }

  stats(dry, wet) {
    this.statIn.push(levelDbfs(dry));
    this.statOut.push(levelDbfs(wet));
    this.statSamples += dry.length;
    if (this.statSamples < STATS_EVERY * sampleRate) return;
    const mean = (a) => 10 * Math.log10(a.reduce((s, v) => s + 10 ** (v / 10), 0) / a.length);
    this.port.postMessage({
      type: 'stats', inputDbfs: mean(this.statIn), outputDbfs: mean(this.statOut),
      noiseFloor: this.denoiser.noiseFloor(), bypass: this.bypass,
    });
    this.statIn = [];
    this.statOut = [];
    this.statSamples = 0;
  }
}

registerProcessor('tovra-anr', AnrProcessor);
