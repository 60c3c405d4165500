// SPDX-License-Identifier: BSD-3-Clause
// Type declarations of tovra-anr/web-audio (anr-node.js).
import type { AnrParamChanges, AnrParams, AnrPreset, NoiseFloor } from './anr.js';

export interface AnrStats {
  /** Level of the input over the last quarter second, dBFS. */
  inputDbfs: number;
  /** Level of the denoised output over the same time, dBFS. */
  outputDbfs: number;
  /** Over the last 10 s. */
  noiseFloor: NoiseFloor;
  bypass: boolean;
}

export declare class AnrNode extends AudioWorkletNode {
  /**
   * Refuses (AnrError) a context rate other than 8000 or 16000 Hz. `variant`
   * names a module variant in place of the best one for this browser.
   */
  static create(context: BaseAudioContext,
    options?: { preset?: AnrPreset; params?: AnrParamChanges; variant?: string }): Promise<AnrNode>;
  readonly variant: string;
  /** Input to output delay, samples and seconds. */
  readonly latencySamples: number;
  readonly latency: number;
  readonly params: AnrParams;
  setParams(changes?: AnrParamChanges, options?: { preset?: AnrPreset }): Promise<AnrParams>;
  bypass: boolean;
  dispose(): void;
  addEventListener(type: 'stats', listener: (e: Event & { stats: AnrStats }) => void): void;
  addEventListener(type: string, listener: EventListenerOrEventListenerObject): void;
}
