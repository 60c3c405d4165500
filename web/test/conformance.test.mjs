// The conformance kit compiled to WebAssembly (scripts/build-web.sh) passes
// under Node with the stored digests: the engine's arithmetic stage by
// stage, the FFT's contract, and the output end to end.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { it } from 'node:test';

import { conformanceWasm, webDir } from './support.mjs';

it('anr-conformance.wasm passes every check', () => {
  assert.ok(existsSync(conformanceWasm), `${conformanceWasm} is missing: run scripts/build-web.sh`);
  const r = spawnSync(process.execPath, ['--no-warnings', join(webDir, 'tools', 'run-wasi.mjs'), conformanceWasm], {
    encoding: 'utf8',
  });
  assert.equal(r.status, 0, r.stdout + r.stderr);
  for (const line of ['engine arithmetic: PASS', 'platform FFT: PASS', 'end to end: PASS', 'anr-conformance: PASS']) {
    assert.ok(r.stdout.includes(line), `no '${line}' in:\n${r.stdout}`);
  }
  assert.match(r.stdout, /16k-upper-limits +560 frames x 12 stages equal the reference/);
});
