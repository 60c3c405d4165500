// SPDX-License-Identifier: BSD-3-Clause
// Type declarations of tovra-anr/wav (wav.js).
export declare function decodeWav(bytes: ArrayBuffer | Uint8Array): { sampleRate: number; channels: number; samples: Int16Array };
export declare function encodeWav(samples: Int16Array, sampleRate: number): Uint8Array;
