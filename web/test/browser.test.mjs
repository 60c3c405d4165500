// SPDX-License-Identifier: BSD-3-Clause
// The demo page in headless Chromium (Debian's, driven by playwright-core;
// nothing downloaded): a generated WAV at each rate and the shipped sample
// load, denoise and download as exactly anr-denoise's output file; a preset
// and a slider change the output as the tool's options do; the A/B switch
// changes what is heard and not where; the microphone, faked from a file,
// runs through the AudioWorklet and comes out quieter where there is only
// noise. The screenshot goes to build/web/demo.png (ANR_WEB_ARTIFACTS).
import assert from 'node:assert/strict';
import { createReadStream, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { delimiter, extname, join, normalize } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { encodeWav } from '../wav.js';
import { anrDenoise, rootDir, sampleFile, scratchDir } from './support.mjs';

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(dir, name);
      if (existsSync(p)) return p;
    }
  }
  return null;
}
const chromiumPath = findChromium();
const artifacts = process.env.ANR_WEB_ARTIFACTS || join(rootDir, 'build', 'web');
// Without a browser the tests are skipped on a developer's machine; CI has one.
const skip = !chromiumPath && process.env.CI !== 'true' ? 'no chromium on PATH (set CHROMIUM)' : false;

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.wav': 'audio/wav', '.json': 'application/json' };

// A static server of the repository, as `python3 -m http.server` would be.
function serve() {
  const server = createServer((req, res) => {
    const path = normalize(join(rootDir, decodeURIComponent(new URL(req.url, 'http://x').pathname)));
    const file = path.endsWith('/') ? join(path, 'index.html') : path;
    if (!file.startsWith(rootDir) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] || 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Speech-like test sound: steady noise, with vowel-like bursts (a few
// harmonics under a slow envelope) in the second half of every two seconds.
function generatedWav(rate, seconds) {
  let seed = 12345;
  const random = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32) * 2 - 1;
  const x = new Int16Array(rate * seconds);
  for (let i = 0; i < x.length; ++i) {
    const t = i / rate;
    const phase = t % 2;
    let v = 900 * random();
    if (phase > 1) {
      const env = Math.sin(Math.PI * (phase - 1)) ** 2;
      const f0 = 140 + 30 * Math.sin(2 * Math.PI * 0.7 * t);
      for (let h = 1; h <= 6; ++h) v += (env * 5000 / h) * Math.sin(2 * Math.PI * f0 * h * t);
    }
    x[i] = Math.max(-32768, Math.min(32767, Math.round(v)));
  }
  return encodeWav(x, rate);
}

// A fresh profile each time, no network of its own; the sandbox stays on
// except as root, where Chromium cannot start with it.
function launch(chromium, extra = []) {
  return chromium.launchPersistentContext(scratchDir(), {
    executablePath: chromiumPath,
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    acceptDownloads: true,
    viewport: { width: 1000, height: 1100 },
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--disable-quic', '--autoplay-policy=no-user-gesture-required', ...extra],
  });
}

describe('demo page in headless Chromium', { skip }, () => {
  let server;
  let base;
  let chromium;
  const dir = scratchDir();

  before(async () => {
    ({ chromium } = await import('playwright-core'));
    server = await serve();
    base = `http://127.0.0.1:${server.address().port}/web/demo/`;
    mkdirSync(artifacts, { recursive: true });
  });
  after(() => server?.close());

  async function openPage(context, query = '') {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
    page.on('response', (r) => r.status() >= 400 && errors.push(`${r.status()} ${r.url()}`));
    await page.goto(base + query);
    await page.waitForSelector('#status[data-state="ready"]');
    return { page, errors };
  }

  async function denoisedDownload(page) {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
    return readFileSync(await download.path());
  }

  // Waits for the page's next finished run after `action`.
  async function rerun(page, action) {
    const runs = await page.evaluate(() => window.anrDemo.runs);
    await action();
    await page.waitForFunction((old) => window.anrDemo.runs > old, runs);
  }

  it('denoises files and the sample as anr-denoise does; presets, sliders and A/B work', async () => {
    const context = await launch(chromium);
    try {
      const { page, errors } = await openPage(context);
      assert.match(await page.textContent('#module'), /; simd128 module \(anr-simd128\.wasm\); this browser has WebAssembly SIMD128/);
      for (const rate of [16000, 8000]) {
        const file = join(dir, `generated-${rate}.wav`);
        writeFileSync(file, generatedWav(rate, 6));
        await page.setInputFiles('#file', file);
        await page.waitForSelector('#status[data-state="loaded"]');
        await rerun(page, () => page.click('#process'));
        assert.ok((await denoisedDownload(page)).equals(anrDenoise(file).bytes), `${rate} Hz: the download differs`);

        await rerun(page, () => page.selectOption('#preset', '2'));
        assert.ok((await denoisedDownload(page)).equals(anrDenoise(file, ['--preset', '2']).bytes), 'preset 2');
        await rerun(page, () => page.$eval('#param-maxAttenDb', (el) => {
          el.value = '10';
          el.dispatchEvent(new Event('input'));
        }));
        await rerun(page, () => page.click('#param-hpfEnable'));
        assert.ok((await denoisedDownload(page)).equals(
          anrDenoise(file, ['--preset', '2', '--max-atten-db', '10', '--hpf', 'off']).bytes), 'preset 2, 10 dB, no filter');
        await rerun(page, () => page.selectOption('#preset', '0'));
      }

      // Any other file is the browser's to decode and resample to 16 kHz.
      const other = join(dir, 'generated-44100.wav');
      writeFileSync(other, generatedWav(44100, 2));
      await page.setInputFiles('#file', other);
      await page.waitForSelector('#status[data-state="loaded"]');
      assert.match(await page.textContent('#source-info'), /2\.00 s, decoded by the browser, resampled to 16000 Hz/);
      await rerun(page, () => page.click('#process'));
      assert.equal(await page.evaluate(() => [window.anrDemo.rate, window.anrDemo.denoised.length].join()), '16000,32000');

      await page.click('#sample');
      await page.waitForSelector('#status[data-state="loaded"]');
      await rerun(page, () => page.click('#process'));
      assert.ok((await denoisedDownload(page)).equals(anrDenoise(sampleFile).bytes), 'the sample');
      const floors = await page.evaluate(() => [document.getElementById('floor-in').textContent,
        document.getElementById('floor-out').textContent]);
      assert.deepEqual(floors, ['noise floor -35.6 dBFS', 'noise floor -45.0 dBFS (-9.4 dB)']);

      // A/B: both versions play; the switch changes only which one is heard.
      await page.click('#play');
      await page.waitForFunction(() => window.anrDemo.playing && window.anrDemo.ctx.currentTime > 0.3);
      const heard = () => page.evaluate(() => {
        const p = window.anrDemo.playing;
        return { original: p.gains.original.gain.value, denoised: p.gains.denoised.gain.value, startedAt: p.startedAt };
      });
      assert.deepEqual({ ...(await heard()), startedAt: 0 }, { original: 0, denoised: 1, startedAt: 0 });
      const started = (await heard()).startedAt;
      await page.keyboard.press('a');
      assert.deepEqual(await heard(), { original: 1, denoised: 0, startedAt: started });
      assert.equal(await page.getAttribute('#ab-a', 'aria-pressed'), 'true');
      await page.click('#ab-b');
      assert.deepEqual(await heard(), { original: 0, denoised: 1, startedAt: started });
      await page.waitForFunction(() => window.anrDemo.ctx.currentTime > 1.5);
      await page.screenshot({ path: join(artifacts, 'demo.png'), fullPage: true });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('forced to the scalar module (?variant=scalar), gives the sample the same output', async () => {
    const context = await launch(chromium);
    try {
      const { page, errors } = await openPage(context, '?variant=scalar');
      assert.match(await page.textContent('#module'), /; scalar module \(anr\.wasm\); this browser has WebAssembly SIMD128/);
      await page.click('#sample');
      await page.waitForSelector('#status[data-state="loaded"]');
      await rerun(page, () => page.click('#process'));
      assert.ok((await denoisedDownload(page)).equals(anrDenoise(sampleFile).bytes), 'the sample on the scalar module');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('runs the microphone through the AudioWorklet, quieter where there is only noise', async () => {
    const mic = join(dir, 'microphone.wav');
    writeFileSync(mic, generatedWav(16000, 4));
    const context = await launch(chromium, ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
      `--use-file-for-fake-audio-capture=${mic}`]);
    try {
      const { page, errors } = await openPage(context);
      await page.click('#mic');
      await page.waitForSelector('#status[data-state="mic"]');
      await page.waitForFunction(() => window.anrDemo.mic.stats.length >= 24, null, { timeout: 20000 });
      const stats = await page.evaluate(() => window.anrDemo.mic.stats);
      const latency = await page.evaluate(() => window.anrDemo.mic.node.latencySamples);
      assert.equal(await page.evaluate(() => window.anrDemo.mic.node.variant), 'simd128');
      assert.equal(latency, 288);
      // Quarter seconds of noise only (the input at its lowest) come out
      // well below the input once the noise estimate has settled.
      const settled = stats.slice(8);
      const quiet = settled.filter((s) => s.inputDbfs < Math.min(...settled.map((x) => x.inputDbfs)) + 3);
      assert.ok(quiet.length >= 2);
      for (const s of quiet) assert.ok(s.outputDbfs < s.inputDbfs - 6, JSON.stringify(s));
      const floor = stats[stats.length - 1].noiseFloor;
      assert.ok(floor.outputDbfs < floor.inputDbfs - 6, JSON.stringify(floor));
      // Bypass passes the input through (delayed as much): the level comes back.
      await page.click('#ab-a');
      const n = stats.length;
      await page.waitForFunction((k) => window.anrDemo.mic.stats.length >= k + 12, n, { timeout: 20000 });
      // (The first quarter second after the switch holds some of both.)
      const bypassed = (await page.evaluate(() => window.anrDemo.mic.stats)).slice(n).filter((s) => s.bypass).slice(1);
      assert.ok(bypassed.length > 0);
      for (const s of bypassed) assert.ok(Math.abs(s.outputDbfs - s.inputDbfs) < 0.01, JSON.stringify(s));
      await page.screenshot({ path: join(artifacts, 'demo-microphone.png'), fullPage: true });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
