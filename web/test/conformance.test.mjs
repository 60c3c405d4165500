// SPDX-License-Identifier: BSD-3-Clause
// The engine's own checks compiled to WebAssembly (scripts/build-web.sh) as
// WASI programs under Node, for each module variant: the conformance kit
// with the stored digests (the engine's arithmetic stage by stage, the
// FFT's contract, the output end to end) and the frame driver's tests with
// the end-to-end output digests; for the SIMD128 build also the kernel
// tests, which run every SIMD128 version of the kernel lists and of the
// FFT's passes against the plain loops on the same inputs.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';

import { moduleVariants } from '../anr.js';
import { wasmBuildDirs, webDir } from './support.mjs';

function runWasi(dir, file, args = []) {
  const program = join(dir, file);
  assert.ok(existsSync(program), `${program} is missing: run scripts/build-web.sh`);
  return spawnSync(process.execPath, ['--no-warnings', join(webDir, 'tools', 'run-wasi.mjs'), program, ...args], {
    encoding: 'utf8',
  });
}

// A GoogleTest program that ran every case and passed, none skipped or disabled.
function assertAllPassed(r) {
  assert.equal(r.status, 0, r.stdout + r.stderr);
  assert.match(r.stdout, /\[  PASSED  \] \d+ tests?\./);
  assert.doesNotMatch(r.stdout, /FAILED|DISABLED|SKIPPED/);
}

// Each with the cases it runs here: all, but for the several-band magnitude
// helper that only the NEON and AVX2 band mappings have (the SIMD128 one
// takes each band's magnitude by the plain rule, which its own case checks).
const KERNEL_TESTS = {
  fixedpoint_kernels_test: [],
  analysis_kernels_test: ['--gtest_filter=-BandMagnitudesKernel.WideVersionsMatchPlain'],
  detect_kernels_test: [], gain_kernels_test: [], frame_kernels_test: [], vesk_fft_kernels_test: [],
};

for (const { name } of moduleVariants) {
  const dir = wasmBuildDirs[name];
  describe(`the ${name} build`, () => {
    it('anr-conformance.wasm passes every check', () => {
      const r = runWasi(dir, 'anr-conformance.wasm');
      assert.equal(r.status, 0, r.stdout + r.stderr);
      for (const line of ['engine arithmetic: PASS', 'platform FFT: PASS', 'end to end: PASS', 'anr-conformance: PASS']) {
        assert.ok(r.stdout.includes(line), `no '${line}' in:\n${r.stdout}`);
      }
      assert.match(r.stdout, /16k-upper-limits +560 frames x 12 stages equal the reference/);
    });

    it('the frame driver\'s tests pass, FrameDriver.OutputDigest among them', () => {
      const r = runWasi(dir, join('engine', 'tests', 'pipeline_frame_driver_test.wasm'));
      assertAllPassed(r);
      assert.match(r.stdout, /\[ +OK \] FrameDriver\.OutputDigest/);
    });

    if (name === 'simd128') {
      for (const [test, args] of Object.entries(KERNEL_TESTS)) {
        it(`${test}: every SIMD128 version equals the plain loop`, () => {
          assertAllPassed(runWasi(dir, join('engine', 'tests', `${test}.wasm`), args));
        });
      }
    }
  });
}
