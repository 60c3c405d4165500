// SPDX-License-Identifier: BSD-3-Clause
// npm pack gives a tarball that installs into a fresh folder with nothing
// else, imports as an ES module (and type-checks as TypeScript) and
// denoises there as anr-denoise does.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { it } from 'node:test';

import { anrDenoise, sampleFile, scratchDir, webDir } from './support.mjs';

const npm = (args, cwd) => execFileSync('npm', args, { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });

it('the packed tarball installs into a fresh folder, imports and type-checks', () => {
  const dest = scratchDir();
  const packed = JSON.parse(npm(['pack', '--json', '--pack-destination', dest], webDir))[0];
  const files = packed.files.map((f) => f.path).sort();
  assert.deepEqual(files, ['anr-node.d.ts', 'anr-node.js', 'anr.d.ts', 'anr.js', 'anr.wasm', 'anr-simd128.wasm', 'package.json',
    'wav.d.ts', 'wav.js', 'worklet.js', 'README.md'].sort());

  const app = scratchDir();
  writeFileSync(join(app, 'package.json'), JSON.stringify({ name: 'app', private: true, type: 'module' }));
  npm(['install', '--offline', '--no-audit', '--no-fund', join(dest, packed.filename)], app);
  const installed = JSON.parse(readFileSync(join(app, 'node_modules', 'tovra-anr', 'package.json'), 'utf8'));
  assert.equal(installed.name, 'tovra-anr');
  assert.equal(installed.dependencies, undefined);

  writeFileSync(join(app, 'main.mjs'), `
    import { readFileSync, writeFileSync } from 'node:fs';
    import { createDenoiser } from 'tovra-anr';
    import { decodeWav, encodeWav } from 'tovra-anr/wav';
    const { samples, sampleRate } = decodeWav(readFileSync(process.argv[2]));
    const d = await createDenoiser({ sampleRate });
    const a = d.process(samples), b = d.flush();
    const out = new Int16Array(a.length + b.length); out.set(a); out.set(b, a.length);
    writeFileSync(process.argv[3], encodeWav(out, sampleRate));
  `);
  const outFile = join(app, 'out.wav');
  execFileSync(process.execPath, ['main.mjs', sampleFile, outFile], { cwd: app });
  assert.ok(readFileSync(outFile).equals(anrDenoise(sampleFile).bytes), 'the installed package differs from anr-denoise');

  writeFileSync(join(app, 'main.ts'), `
    import { createDenoiser, loadAnr, AnrError, type AnrParams } from 'tovra-anr';
    import type { AnrNode } from 'tovra-anr/web-audio';
    const d = await createDenoiser({ sampleRate: 8000, preset: 2, params: { tonalVadEnable: true } });
    const y: Int16Array = d.process(new Int16Array(80));
    const z: Float32Array = d.process(new Float32Array(80));
    const rest: Float32Array = d.flush({ float: true });
    const p: AnrParams = d.params;
    const floor: number = d.noiseFloor({ skip: 150 }).outputDbfs;
    // @ts-expect-error the engine runs at 8000 or 16000 Hz only
    await createDenoiser({ sampleRate: 44100 });
    // @ts-expect-error no such parameter
    d.setParams({ maxAtten: 3 });
    const m = await loadAnr({ variant: 'scalar' });
    const e: AnrError | undefined = undefined;
    let node: AnrNode | undefined;
    console.log(y, z, rest, p, floor, m.variant, e, node?.latency);
  `);
  const tsc = join(webDir, 'node_modules', 'typescript', 'bin', 'tsc');
  const r = spawnSync(process.execPath, [tsc, '--noEmit', '--strict', '--module', 'nodenext', '--moduleResolution',
    'nodenext', '--target', 'es2022', '--lib', 'es2022,dom', 'main.ts'], { cwd: app, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stdout + r.stderr);
});
