// SPDX-License-Identifier: BSD-3-Clause
// Time per 10 ms frame of every module variant this Node can run, on the
// shipped sample (16 kHz, and 8 kHz by averaging sample pairs), the way
// bench/anr_compare times the native build: 20 rounds per rate, each over
// the whole input from a fresh instance, minimum and median. "Apply" calls
// the engine's entry point directly; "process()" goes through the
// Denoiser's re-framing and copying in chunks of 4096 samples.
//   node bench/bench.mjs [ROUNDS]
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import { detectFeatures, fetchModuleBytes, loadAnr, moduleVariants } from '../anr.js';
import { sampleAt } from '../test/support.mjs';

const rounds = Number(process.argv[2] || 20);
const features = detectFeatures();

function stats(times) {
  const s = [...times].sort((a, b) => a - b);
  return { min: s[0], median: s[Math.floor(s.length / 2)] };
}

function timeApply(anr, rate, input) {
  const n = rate / 100;
  const frames = Math.floor(input.length / n);
  const d = anr.createDenoiser({ sampleRate: rate }); // only for its instance block
  const ex = anr.exports;
  const block = anr.malloc(anr.memorySize + 24 + 4 * n);
  const paramsAt = block + anr.memorySize;
  const handleAt = paramsAt + 20;
  const inAt = handleAt + 4;
  const outAt = inAt + 2 * n;
  const times = [];
  for (let r = 0; r < rounds; ++r) {
    anr.writeParams(paramsAt, anr.defaults, rate === 16000 ? 1 : 0);
    ex.Tovra_ipcANR_Init(handleAt, block, anr.memorySize, paramsAt);
    const h = anr.view.getUint32(handleAt, true);
    const t0 = process.hrtime.bigint();
    for (let f = 0; f < frames; ++f) {
      anr.heap16(inAt, n).set(input.subarray(f * n, (f + 1) * n));
      ex.Tovra_ipcANR_Apply(h, inAt, outAt);
    }
    times.push(Number(process.hrtime.bigint() - t0) / 1000 / frames);
  }
  anr.free(block);
  d.destroy();
  return stats(times);
}

function timeProcess(anr, rate, input) {
  const n = rate / 100;
  const frames = Math.ceil(input.length / n) + 1;
  const times = [];
  for (let r = 0; r < rounds; ++r) {
    const d = anr.createDenoiser({ sampleRate: rate });
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < input.length; i += 4096) d.process(input.subarray(i, i + 4096));
    d.flush();
    times.push(Number(process.hrtime.bigint() - t0) / 1000 / frames);
    d.destroy();
  }
  return stats(times);
}

console.log(`Node ${process.version}, ${rounds} rounds per rate; WebAssembly SIMD128 here: ${features.simd128 ? 'yes' : 'no'}`);
console.log('\n| module | rate | path | min µs/frame | median µs/frame |\n|---|---|---|---:|---:|');
for (const v of moduleVariants) {
  if (!v.needs.every((f) => features[f])) continue;
  if (!existsSync(fileURLToPath(new URL(`../${v.file}`, import.meta.url)))) continue;
  const anr = await loadAnr({ variant: v.name, wasm: await fetchModuleBytes(v.file) });
  for (const rate of [8000, 16000]) {
    const { samples } = sampleAt(rate);
    for (const [path, run] of [['Apply', timeApply], ['process()', timeProcess]]) {
      run(anr, rate, samples); // warm-up: the engine compiled by the optimising tier
      const t = run(anr, rate, samples);
      console.log(`| ${v.file} | ${rate / 1000} kHz | ${path} | ${t.min.toFixed(2)} | ${t.median.toFixed(2)} |`);
    }
  }
}
