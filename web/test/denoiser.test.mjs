// SPDX-License-Identifier: BSD-3-Clause
// The package against anr-denoise: the same output on the shipped sample at
// both rates for every chunk size, both sample types and the presets; the
// noise floor as the tool reports it; parameters, their refusals and
// changes between chunks; the delay, flush and the instance's life.
import assert from 'node:assert/strict';
import { describe, it, before } from 'node:test';

import { AnrError, Status, detectFeatures, loadAnr, moduleVariants, paramFields, presets, selectVariant } from '../anr.js';
import { anrDenoise, firstDifference, reportedFloors, runChunked, sampleAt } from './support.mjs';

const RATES = [16000, 8000];
const CHUNKS = [1, 79, 160, 4096];

let anr;
const reference = new Map(); // `${rate} ${args}` -> anr-denoise's run
function tool(rate, args = []) {
  const key = `${rate} ${args.join(' ')}`;
  if (!reference.has(key)) reference.set(key, anrDenoise(sampleAt(rate).file, args));
  return reference.get(key);
}

// Every case on each module variant the package ships (both give the same
// output bit for bit).
for (const { name: variant } of moduleVariants) {
  describe(`the ${variant} module`, () => {
    before(async () => {
      anr = await loadAnr({ variant });
    });

    describe('output equals anr-denoise on the sample', () => {
      for (const rate of RATES) {
        for (const chunk of CHUNKS) {
          it(`${rate} Hz, chunks of ${chunk}: Int16Array and Float32Array`, () => {
            const { samples } = sampleAt(rate);
            const want = tool(rate).samples;
            const d = anr.createDenoiser({ sampleRate: rate });
            const got = runChunked(d, samples, chunk);
            assert.equal(got.length, samples.length);
            assert.equal(firstDifference(got, want), -1);
            const f = anr.createDenoiser({ sampleRate: rate });
            const gotFloat = runChunked(f, Float32Array.from(samples, (v) => v / 32768), chunk);
            assert.equal(firstDifference(Int16Array.from(gotFloat, (v) => v * 32768), want), -1);
            d.destroy();
            f.destroy();
          });
        }
      }

      const settings = [
        { args: ['--preset', '1'], preset: 1 },
        { args: ['--preset', '2'], preset: 2 },
        { args: ['--preset', '2', '--max-atten-db', '20'], preset: 2, params: { maxAttenDb: 20 } },
        {
          args: ['--hpf', 'off', '--max-atten-db', '12', '--low-band-snr-scale', '20000', '--vad-threshold-db', '14',
            '--subband-vad-bias', '300', '--high-band-noise-slope', '9000', '--high-band-atten-slope', '700',
            '--tonal-hold', 'off'],
          params: { hpfEnable: false, maxAttenDb: 12, lowBandSnrScale: 20000, vadThresholdDb: 14, subbandVadBias: 300,
            highBandNoiseSlope: 9000, highBandAttenSlope: 700, tonalVadEnable: 0 },
        },
      ];
      for (const rate of RATES) {
        it(`${rate} Hz: the presets and every parameter as the tool's options`, () => {
          const { samples } = sampleAt(rate);
          for (const s of settings) {
            const want = tool(rate, s.args).samples;
            const d = anr.createDenoiser({ sampleRate: rate, preset: s.preset, params: s.params });
            assert.equal(firstDifference(runChunked(d, samples, 333), want), -1, s.args.join(' '));
            d.destroy();
          }
        });
      }

      for (const rate of RATES) {
        it(`${rate} Hz: the noise floor, over all frames and after 1.5 s, as the tool reports it`, () => {
          const { samples } = sampleAt(rate);
          const d = anr.createDenoiser({ sampleRate: rate });
          runChunked(d, samples, 79);
          const want = reportedFloors(tool(rate).report);
          const show = (f) => ({ inputDbfs: f.inputDbfs.toFixed(1), outputDbfs: f.outputDbfs.toFixed(1), frames: f.frames });
          assert.deepEqual(show(d.noiseFloor()), want.all);
          assert.deepEqual(show(d.noiseFloor({ skip: 150 })), want.settled);
          assert.ok(d.noiseFloor().outputDbfs < d.noiseFloor().inputDbfs - 5);
        });
      }
    });

    describe('parameters', () => {
      it('the defaults and presets are the engine\'s', () => {
        assert.deepEqual(anr.defaults, {
          hpfEnable: 1, maxAttenDb: 25, lowBandSnrScale: 32767, vadThresholdDb: 25, subbandVadBias: 0,
          highBandNoiseSlope: 0, highBandAttenSlope: 0, tonalVadEnable: 1,
        });
        const d = anr.createDenoiser({ preset: 2, params: { vadThresholdDb: 12 } });
        assert.deepEqual(d.params, { ...anr.defaults, ...presets[2], vadThresholdDb: 12 });
        assert.equal(paramFields.length, Object.keys(anr.defaults).length);
      });

      it('every field takes its lowest and highest value', () => {
        for (const f of paramFields) {
          for (const v of [f.min, f.max]) {
            const d = anr.createDenoiser({ params: { [f.name]: v } });
            assert.equal(d.params[f.name], v, f.name);
            d.destroy();
          }
        }
      });

      // [changes, the engine's code (undefined: refused before the engine), field]
      const refused = [
        [{ hpfEnable: 2 }, Status.HPF_ENABLE, 'hpfEnable'],
        [{ maxAttenDb: 26 }, Status.MAX_ATTEN, 'maxAttenDb'],
        [{ lowBandSnrScale: 16383 }, Status.LOW_BAND_SCALE, 'lowBandSnrScale'],
        [{ vadThresholdDb: 9 }, Status.VAD_THRESHOLD, 'vadThresholdDb'],
        [{ vadThresholdDb: 31 }, Status.VAD_THRESHOLD, 'vadThresholdDb'],
        [{ subbandVadBias: 1025 }, Status.SUBBAND_BIAS, 'subbandVadBias'],
        [{ highBandNoiseSlope: 24568 }, Status.HIGH_BAND_SLOPE, 'highBandNoiseSlope'],
        [{ highBandAttenSlope: -1 }, Status.HIGH_BAND_SLOPE, 'highBandAttenSlope'],
        [{ tonalVadEnable: 2 }, Status.TONAL_ENABLE, 'tonalVadEnable'],
        [{ maxAttenDb: 65536 }, undefined, 'maxAttenDb'],   // beyond the field's type
        [{ lowBandSnrScale: 32768 }, undefined, 'lowBandSnrScale'],
        [{ maxAttenDb: 12.5 }, undefined, 'maxAttenDb'],
        [{ maxAttenDb: '12' }, undefined, 'maxAttenDb'],
        [{ maxAttenDb: NaN }, undefined, 'maxAttenDb'],
        [{ maxAttenDb: true }, undefined, 'maxAttenDb'],    // only the switches take booleans
        [{ rateFlag: 1 }, undefined, 'rateFlag'],           // the rate is sampleRate's
        [{ maxAtten: 5 }, undefined, 'maxAtten'],
      ];
      for (const [changes, code, field] of refused) {
        it(`refuses ${JSON.stringify(changes, (k, v) => (Number.isNaN(v) ? 'NaN' : v))} at creation and in setParams`, () => {
          const check = (e) => e instanceof AnrError && e.code === code && e.field === field && e.message.includes(field);
          assert.throws(() => anr.createDenoiser({ params: changes }), check);
          const d = anr.createDenoiser({ preset: 1 });
          const before = d.params;
          assert.throws(() => d.setParams(changes), check);
          assert.deepEqual(d.params, before);
          d.destroy();
        });
      }

      it('refuses sample rates, presets and options that are not the engine\'s', () => {
        for (const sampleRate of [44100, 48000, 0, '16000']) {
          assert.throws(() => anr.createDenoiser({ sampleRate }), (e) => e instanceof AnrError && e.code === Status.RATE_FLAG);
        }
        for (const preset of [3, -1, 1.5]) {
          assert.throws(() => anr.createDenoiser({ preset }), (e) => e instanceof AnrError && e.field === 'preset');
        }
        assert.throws(() => anr.createDenoiser({ noiseFloorWindow: -1 }), AnrError);
      });

      for (const rate of RATES) {
        it(`${rate} Hz: setParams between chunks acts from the next frame; a refused one changes nothing`, () => {
          const { samples } = sampleAt(rate);
          const n = rate / 100;
          const split = 200 * n + 37; // inside frame 200
          const plain = tool(rate).samples;
          const light = tool(rate, ['--preset', '1']).samples;

          const d = anr.createDenoiser({ sampleRate: rate });
          const first = d.process(samples.subarray(0, split));
          assert.throws(() => d.setParams({ maxAttenDb: 99 }), AnrError);
          d.setParams({}, { preset: 1 });
          assert.deepEqual(d.params, { ...anr.defaults, ...presets[1] });
          const rest = runChunked(d, samples.subarray(split), 160);
          const got = new Int16Array([...first, ...rest]);
          // Frames 0..199 ran with the defaults, the ones after with preset 1.
          // The output comes one Apply later, so the first 199 frames out are
          // the plain run's and the change shows from the next one on.
          const changedFrom = firstDifference(got, plain);
          assert.ok(changedFrom >= 199 * n && changedFrom < 200 * n, `first difference at ${changedFrom}`);
          assert.notEqual(firstDifference(got, light), -1);
          // Unchanged parameters give the plain run again: the refusal touched nothing.
          const e = anr.createDenoiser({ sampleRate: rate });
          const a = e.process(samples.subarray(0, split));
          assert.throws(() => e.setParams({ vadThresholdDb: 5 }), AnrError);
          e.setParams({ maxAttenDb: 25 });
          assert.equal(firstDifference(new Int16Array([...a, ...runChunked(e, samples.subarray(split), 160)]), plain), -1);
        });
      }
    });

    describe('framing, delay and life', () => {
      it('holds back the delay, flushes the rest, starts a new stream after flush', () => {
        const { samples } = sampleAt(16000);
        const d = anr.createDenoiser({ sampleRate: 16000 });
        assert.equal(d.delay, 160);
        assert.equal(d.frameLength, 160);
        assert.equal(d.process(samples.subarray(0, 159)).length, 0);
        assert.equal(d.latency, 159);
        // Two frames in: the engine's first output (its delay) is dropped, the
        // second is frame 0.
        assert.equal(d.process(samples.subarray(159, 321)).length, 160);
        assert.equal(d.latency, 161);
        assert.equal(d.flush().length, 161);
        assert.equal(d.latency, 0);
        // A second stream on the same instance is lined up the same way.
        const again = runChunked(d, samples.subarray(0, 1000), 100);
        assert.equal(again.length, 1000);
        assert.equal(d.flush().length, 0); // nothing left: only the delay frame runs
        const fresh = anr.createDenoiser({ sampleRate: 8000 });
        assert.equal(fresh.flush().length, 0);
      });

      it('reads Float32 as rounded, clipped 16-bit samples (NaN as 0)', () => {
        const x = new Float32Array(2000);
        for (let i = 0; i < x.length; ++i) x[i] = Math.sin(i / 7) * 1.5 + (i % 97 === 0 ? NaN : 0) + (i % 5) * 0.5 / 32768;
        const ints = Int16Array.from(x, (v) => {
          if (Number.isNaN(v)) return 0;
          const s = v * 32768;
          let r = Math.round(s);
          if (r - s === 0.5 && r % 2 !== 0) r -= 1; // half to even
          return Math.max(-32768, Math.min(32767, r));
        });
        const a = runChunked(anr.createDenoiser(), x, 77);
        const b = runChunked(anr.createDenoiser(), ints, 77);
        assert.equal(firstDifference(Int16Array.from(a, (v) => v * 32768), b), -1);
      });

      it('refuses other sample types and any use after destroy()', () => {
        const d = anr.createDenoiser();
        assert.throws(() => d.process(new Float64Array(10)), TypeError);
        assert.throws(() => d.process([1, 2, 3]), TypeError);
        d.destroy();
        d.destroy();
        assert.throws(() => d.process(new Int16Array(10)), /destroyed/);
        assert.throws(() => d.setParams({}), /destroyed/);
        assert.throws(() => d.flush(), /destroyed/);
      });

      it('keeps working while linear memory grows and after instances are freed', () => {
        const { samples } = sampleAt(8000);
        const want = tool(8000).samples;
        const first = anr.createDenoiser({ sampleRate: 8000 });
        const head = first.process(samples.subarray(0, 8000));
        const many = Array.from({ length: 300 }, () => anr.createDenoiser({ sampleRate: 16000 })); // > 3 MB: grows
        const tail = runChunked(first, samples.subarray(8000), 4096);
        for (const m of many) m.destroy();
        assert.equal(firstDifference(new Int16Array([...head, ...tail]), want), -1);
        const again = Array.from({ length: 300 }, () => anr.createDenoiser());
        for (const m of again) m.destroy();
      });
    });
  });
}

describe('module', () => {
  it('takes SIMD128 where the runtime has it, the scalar module where no other variant fits', async () => {
    assert.deepEqual(moduleVariants.map((v) => [v.name, v.file, v.needs]),
      [['simd128', 'anr-simd128.wasm', ['simd128']], ['scalar', 'anr.wasm', []]]);
    assert.equal(selectVariant({ simd128: false }).name, 'scalar');
    assert.equal(selectVariant({ simd128: true }).name, 'simd128');
    assert.equal(typeof detectFeatures().simd128, 'boolean');
    assert.equal(detectFeatures().simd128, true); // Node 18 and later have it: the probe is a valid module
    anr = await loadAnr();
    assert.equal(anr.variant, 'simd128');
    assert.equal(anr.file, 'anr-simd128.wasm');
    assert.equal((await loadAnr({ features: { simd128: false } })).variant, 'scalar');
    assert.equal(anr.memorySize, 11536);
    assert.match(anr.version.versionText, /ANR/);
  });
});
