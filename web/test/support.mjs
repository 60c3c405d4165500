// SPDX-License-Identifier: BSD-3-Clause
// What the package's tests share: where the build is, anr-denoise runs and
// the sample at both rates.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { decodeWav, encodeWav } from '../wav.js';

export const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const rootDir = resolve(webDir, '..');
export const sampleFile = join(rootDir, 'samples', 'speech_in_noise_16k.wav');

// anr-denoise of the native build: ANR_DENOISE, or the release preset's.
export const anrDenoisePath = process.env.ANR_DENOISE || join(rootDir, 'build', 'release', 'tools', 'anr-denoise');
// scripts/build-web.sh's build folders per module variant (ANR_WASM_BUILD
// in place of build/ for another tree).
const wasmBuildRoot = process.env.ANR_WASM_BUILD || join(rootDir, 'build');
export const wasmBuildDirs = { scalar: join(wasmBuildRoot, 'wasm'), simd128: join(wasmBuildRoot, 'wasm-simd128') };

export function scratchDir() {
  return mkdtempSync(join(tmpdir(), 'tovra-anr-test-'));
}

/** anr-denoise on a WAV file: { samples, bytes, report }. */
export function anrDenoise(inFile, args = []) {
  if (!existsSync(anrDenoisePath)) throw new Error(`anr-denoise not found at ${anrDenoisePath} (set ANR_DENOISE)`);
  const out = join(scratchDir(), 'out.wav');
  const report = execFileSync(anrDenoisePath, [...args, inFile, out], { encoding: 'utf8' });
  const bytes = readFileSync(out);
  return { samples: decodeWav(bytes).samples, bytes, report };
}

/** The sample at 16 kHz, and at 8 kHz by averaging pairs (a crude low-pass is enough here). */
export function sampleAt(rate) {
  const s16 = decodeWav(readFileSync(sampleFile));
  if (rate === 16000) return { file: sampleFile, samples: s16.samples };
  const x = s16.samples;
  const y = new Int16Array(x.length >> 1);
  for (let i = 0; i < y.length; ++i) y[i] = (x[2 * i] + x[2 * i + 1]) >> 1;
  const file = join(scratchDir(), 'speech_in_noise_8k.wav');
  writeFileSync(file, encodeWav(y, 8000));
  return { file, samples: y };
}

/** Runs `input` through `denoiser` in chunks of `chunk` samples, then flushes; the whole output. */
export function runChunked(denoiser, input, chunk) {
  const parts = [];
  for (let i = 0; i < input.length; i += chunk) parts.push(denoiser.process(input.subarray(i, i + chunk)));
  parts.push(denoiser.flush({ float: input instanceof Float32Array }));
  const out = new input.constructor(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/** The index of the first difference of two arrays, or -1 when equal. */
export function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; ++i) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : n;
}

/** The noise-floor lines of anr-denoise's report as numbers. */
export function reportedFloors(report) {
  const all = /noise floor: (-?[\d.]+) dBFS in, (-?[\d.]+) dBFS out \(quietest tenth, (\d+) frames\)/.exec(report);
  const settled = /after 1\.5 s: (-?[\d.]+) dBFS in, (-?[\d.]+) dBFS out \(quietest tenth, (\d+) frames\)/.exec(report);
  const f = (m) => (m ? { inputDbfs: m[1], outputDbfs: m[2], frames: Number(m[3]) } : null);
  return { all: f(all), settled: f(settled) };
}
