// SPDX-License-Identifier: BSD-3-Clause
// Type declarations of tovra-anr (anr.js).

/** The tunable fields of the engine's parameter record. */
export interface AnrParams {
  /** High-pass pre-filter, 0 or 1 (default 1). */
  hpfEnable: number;
  /** Deepest attenuation per band, 0..25 dB (default 25). */
  maxAttenDb: number;
  /** Q15 weight of the SNR of bands 0..4, 16384..32767 (default 32767). */
  lowBandSnrScale: number;
  /** Level threshold of the voice detector, 10..30 dB (default 25). */
  vadThresholdDb: number;
  /** Drift added to the sub-band noise floors, 0..1024 (default 0). */
  subbandVadBias: number;
  /** Noise over-estimate of the upper bands, 0..24567 (default 0). */
  highBandNoiseSlope: number;
  /** Extra attenuation of the upper bands, 0..32767 (default 0). */
  highBandAttenSlope: number;
  /** Tonal hold of the voice detector, 0 or 1 (default 1). */
  tonalVadEnable: number;
}

/** Fields to change; the two switches also take booleans. */
export type AnrParamChanges = Partial<Omit<AnrParams, 'hpfEnable' | 'tonalVadEnable'>> & {
  hpfEnable?: number | boolean;
  tonalVadEnable?: number | boolean;
};

export type AnrPreset = 0 | 1 | 2;

export interface ParamField {
  name: keyof AnrParams;
  min: number;
  max: number;
  switch: boolean;
  unit: string;
  help: string;
}

export declare const paramFields: readonly ParamField[];
/** 0: the defaults; 1: maxAttenDb 8, tonal hold on; 2: maxAttenDb 15, tonal hold off. */
export declare const presets: readonly [{}, Partial<AnrParams>, Partial<AnrParams>];

export declare const Status: {
  readonly OK: 0; readonly NULL_SIZE: -1; readonly NULL_HANDLE: -2; readonly NULL_MEMORY: -3;
  readonly NULL_PARAMS: -4; readonly MEMORY_SIZE: -5; readonly RATE_FLAG: -6; readonly MAX_ATTEN: -7;
  readonly HPF_ENABLE: -8; readonly LOW_BAND_SCALE: -9; readonly VAD_THRESHOLD: -10;
  readonly SUBBAND_BIAS: -11; readonly TONAL_ENABLE: -12; readonly NULL_INPUT: -13;
  readonly NULL_OUTPUT: -14; readonly BAD_HANDLE: -16; readonly NULL_VERSION: -17;
  readonly HIGH_BAND_SLOPE: -18; readonly FFT_INIT: -19;
};

/** A refused parameter or sample rate, or an engine failure. */
export declare class AnrError extends Error {
  /** The engine's status code, when it gave one. */
  readonly code: number | undefined;
  /** The parameter (or 'sampleRate', 'preset') refused. */
  readonly field: string | undefined;
}

export interface ModuleVariant {
  readonly name: string;
  readonly file: string;
  readonly needs: readonly string[];
}
/** The modules shipped, best first: 'simd128' (anr-simd128.wasm, needs SIMD128), then 'scalar' (anr.wasm). */
export declare const moduleVariants: readonly ModuleVariant[];
export interface WasmFeatures { simd128: boolean; }
export declare function detectFeatures(): WasmFeatures;
export declare function selectVariant(features?: Partial<WasmFeatures>): ModuleVariant;

export interface NoiseFloor {
  /** Mean power of the quietest tenth of the input frames, dBFS (-120 for silence). */
  inputDbfs: number;
  /** Mean power of the same frames in the output, dBFS. */
  outputDbfs: number;
  /** How many frames that is. */
  frames: number;
}

export interface DenoiserOptions {
  /** 8000 or 16000 (default 16000). */
  sampleRate?: 8000 | 16000;
  /** Applied before `params` (default 0, the defaults). */
  preset?: AnrPreset;
  params?: AnrParamChanges;
  /** Keep only this many recent frames for noiseFloor() (0, default: all). */
  noiseFloorWindow?: number;
}

export declare class Denoiser {
  private constructor();
  readonly sampleRate: 8000 | 16000;
  /** Samples per 10 ms frame: 80 or 160. */
  readonly frameLength: 80 | 160;
  /** The engine's delay, one frame, in samples. */
  readonly delay: number;
  /** Input samples taken and not yet returned. */
  readonly latency: number;
  readonly params: AnrParams;
  /** The output samples ready; the same type as the input. */
  process<T extends Int16Array | Float32Array>(input: T): T;
  /** Ends the stream: returns the rest of the output (Float32Array with { float: true }). */
  flush(options?: { float?: false }): Int16Array;
  flush(options: { float: true }): Float32Array;
  /** From the next frame on; nothing changes on a refusal (AnrError). */
  setParams(changes?: AnrParamChanges, options?: { preset?: AnrPreset }): void;
  noiseFloor(options?: { skip?: number }): NoiseFloor;
  resetNoiseFloor(): void;
  destroy(): void;
}

export interface AnrVersion { buildTool: string; versionText: string; buildTime: string; }

export interface AnrModule {
  /** The variant loaded: 'simd128' or 'scalar'. */
  readonly variant: string;
  readonly file: string;
  /** Bytes of one engine instance. */
  readonly memorySize: number;
  readonly defaults: Readonly<AnrParams>;
  readonly version: Readonly<AnrVersion>;
  readonly compiled?: WebAssembly.Module;
  /** The complete record as the engine accepts it; throws AnrError otherwise. */
  resolveParams(changes?: AnrParamChanges, options?: { preset?: AnrPreset; base?: AnrParams }): AnrParams;
  createDenoiser(options?: DenoiserOptions): Denoiser;
}

export interface LoadOptions {
  /** The module's bytes or a compiled module, in place of the file beside anr.js. */
  wasm?: BufferSource | WebAssembly.Module;
  /** A variant by name, in place of the best one for this runtime. */
  variant?: string;
  /** Features to choose by, in place of detectFeatures(). */
  features?: Partial<WasmFeatures>;
}
export declare function loadAnr(options?: LoadOptions): Promise<AnrModule>;
export declare function instantiateAnr(moduleOrBytes: BufferSource | WebAssembly.Module, variantName?: string): AnrModule;
export declare function fetchModuleBytes(file: string): Promise<Uint8Array>;
export declare function createDenoiser(options?: DenoiserOptions): Promise<Denoiser>;
