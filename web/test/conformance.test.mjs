// The engine's own checks compiled to WebAssembly (scripts/build-web.sh) as
// WASI programs under Node: the conformance kit with the stored digests
// (the engine's arithmetic stage by stage, the FFT's contract, the output
// end to end) and the frame driver's tests with the end-to-end output
// digests.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { it } from 'node:test';

import { wasmBuildDir, webDir } from './support.mjs';

function runWasi(file) {
  const program = join(wasmBuildDir, file);
  assert.ok(existsSync(program), `${program} is missing: run scripts/build-web.sh`);
  return spawnSync(process.execPath, ['--no-warnings', join(webDir, 'tools', 'run-wasi.mjs'), program], {
    encoding: 'utf8',
  });
}

it('anr-conformance.wasm passes every check', () => {
  const r = runWasi('anr-conformance.wasm');
  assert.equal(r.status, 0, r.stdout + r.stderr);
  for (const line of ['engine arithmetic: PASS', 'platform FFT: PASS', 'end to end: PASS', 'anr-conformance: PASS']) {
    assert.ok(r.stdout.includes(line), `no '${line}' in:\n${r.stdout}`);
  }
  assert.match(r.stdout, /16k-upper-limits +560 frames x 12 stages equal the reference/);
});

it('the frame driver\'s tests pass, FrameDriver.OutputDigest among them', () => {
  const r = runWasi(join('engine', 'tests', 'pipeline_frame_driver_test.wasm'));
  assert.equal(r.status, 0, r.stdout + r.stderr);
  assert.match(r.stdout, /\[ +OK \] FrameDriver\.OutputDigest/);
  assert.match(r.stdout, /\[  PASSED  \] \d+ tests\./);
  assert.doesNotMatch(r.stdout, /FAILED|DISABLED/);
});
