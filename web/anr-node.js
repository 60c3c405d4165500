// SPDX-License-Identifier: BSD-3-Clause
// AnrNode: the denoiser as a Web Audio node, running in an AudioWorklet.
//
//   const ctx = new AudioContext({ sampleRate: 16000 });
//   const node = await AnrNode.create(ctx, { preset: 1 });
//   ctx.createMediaStreamSource(stream).connect(node).connect(ctx.destination);
//
// The context must run at 16000 or 8000 Hz: the browser then resamples the
// microphone to that rate and the output to the device's. At any other
// rate create() refuses with an AnrError (code -6), as this package has no
// resampler. Without AudioWorklet (an old browser, or a page that is not a
// secure context) create() refuses too; the Denoiser of anr.js still runs
// on the page's own thread.
import { AnrError, fetchModuleBytes, loadAnr, moduleVariants, selectVariant } from './anr.js';

const registered = new WeakMap(); // context -> addModule promise

export class AnrNode extends AudioWorkletNode {
  #params;
  #module;
  #pending = new Map();
  #nextId = 1;
  #bypass = false;

  /**
   * A node for `context` with `preset` and `params` as a denoiser takes
   * them, on the module variant named `variant` (by default the best for
   * this browser); resolves once the worklet's denoiser is running.
   */
  static async create(context, { preset = 0, params = {}, variant } = {}) {
    const rate = context.sampleRate;
    if (rate !== 8000 && rate !== 16000) {
      throw new AnrError(`the AudioContext runs at ${rate} Hz; the engine takes 8000 or 16000 Hz ` +
        '(new AudioContext({ sampleRate: 16000 }) makes the browser resample to it)', -6, 'sampleRate');
    }
    if (!context.audioWorklet) throw new AnrError('this browser gives no AudioWorklet here (it needs a secure context)');
    const module = await loadAnr(variant ? { variant } : {});
    const resolved = module.resolveParams(params, { preset });
    if (!registered.has(context)) registered.set(context, context.audioWorklet.addModule(new URL('./worklet.js', import.meta.url)));
    await registered.get(context);
    const chosen = variant ? moduleVariants.find((m) => m.name === variant) : selectVariant();
    const bytes = await fetchModuleBytes(chosen.file);
    const wasm = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
    const node = new AnrNode(context, module, resolved, { wasm, variant: chosen.name, params: resolved });
    await node.#started;
    return node;
  }

  #started;

  constructor(context, module, params, processorOptions) {
    super(context, 'tovra-anr', { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1], processorOptions });
    this.#module = module;
    this.#params = params;
    this.latencySamples = 0;
    this.variant = processorOptions.variant;
    this.#started = new Promise((resolve, reject) => {
      this.port.onmessage = (e) => {
        const m = e.data;
        if (m.type === 'ready') {
          this.latencySamples = m.latencySamples;
          resolve();
        } else if (m.type === 'stats') {
          this.dispatchEvent(Object.assign(new Event('stats'), { stats: m }));
        } else if (m.type === 'params' || m.type === 'error') {
          const waiting = this.#pending.get(m.id);
          if (waiting) {
            this.#pending.delete(m.id);
            if (m.type === 'params') waiting.resolve(m.params);
            else waiting.reject(new AnrError(m.message, m.code, m.field));
          } else if (m.type === 'error') {
            reject(new AnrError(m.message, m.code, m.field));
          }
        }
      };
    });
  }

  /** The delay from input to output, in seconds. */
  get latency() { return this.latencySamples / this.context.sampleRate; }

  /** The parameters in force (a copy). */
  get params() { return { ...this.#params }; }

  /**
   * Changes parameters as Denoiser.setParams does: refused at once (an
   * AnrError thrown) when invalid, otherwise in force from the worklet's
   * next frame; resolves to the parameters in force.
   */
  setParams(changes = {}, { preset } = {}) {
    const p = this.#module.resolveParams(changes, { preset, base: preset === undefined ? this.#params : undefined });
    this.#params = p;
    const id = this.#nextId++;
    return new Promise((resolve, reject) => {
      this.#pending.set(id, { resolve, reject });
      this.port.postMessage({ type: 'params', changes: p, id });
    });
  }

  /** True: the input, delayed as much as the denoised output, goes out instead. */
  get bypass() { return this.#bypass; }
  set bypass(on) {
    this.#bypass = !!on;
    this.port.postMessage({ type: 'bypass', on: this.#bypass });
  }

  /** Frees the worklet's denoiser and disconnects the node. */
  dispose() {
    this.port.postMessage({ type: 'destroy' });
    this.disconnect();
  }
}
