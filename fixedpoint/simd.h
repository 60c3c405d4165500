/* SPDX-License-Identifier: BSD-3-Clause */
// Build-time choice of the vector instruction set for the engine's loops,
// and a few lane operations that several kernels share.
//
// With ANR_SIMD=1 (the default build) aarch64 uses NEON, which every
// 64-bit ARM core has, as does 32-bit ARM where the build enables NEON
// (-mfpu=neon...; without it 32-bit ARM runs the plain loops), and x86 uses
// SSE2 (every x86-64 core has it; on 32-bit x86 the build must enable it),
// with AVX2 versions chosen at load time on processors that have them: the
// default build runs on any CPU of either architecture. WebAssembly built
// with -msimd128 uses SIMD128, called directly like NEON (a module has no
// load-time choice; the loader picks the SIMD128 module or the scalar one).
// With ANR_SIMD=0 only the plain loops are built.
// ANR_SIMD_NEON, ANR_SIMD_X86 and ANR_SIMD_WASM are the only gates of
// vector code.
//
// Every vectorised kernel has a plain loop beside it that is always built:
// the plain loop is the reference, and a test runs both on the same inputs
// and compares every output element. The vector version must give exactly
// the plain version's results, lane for lane, for every input.
#pragma once

#include <cstdint>

#if !defined(ANR_SIMD)
#define ANR_SIMD 0
#endif

#if ANR_SIMD && defined(__ARM_NEON)
// aarch64, and 32-bit ARM built with NEON: the A64-only operations go
// through fixedpoint/neon_compat.h, so the NEON bodies serve both.
#define ANR_SIMD_NEON 1
#include "fixedpoint/neon_compat.h"
#elif ANR_SIMD && defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
// SSE2 bodies, and AVX2 ones chosen by GNU ifuncs (fixedpoint/kernel_dispatch.h).
#define ANR_SIMD_X86 1
#include <emmintrin.h>
#elif ANR_SIMD && defined(__wasm_simd128__)
// WebAssembly's 128-bit vectors, direct calls.
#define ANR_SIMD_WASM 1
#include <wasm_simd128.h>
#endif

#if defined(ANR_SIMD_NEON) || defined(ANR_SIMD_X86) || defined(ANR_SIMD_WASM)
#define ANR_SIMD_ANY 1
#endif

namespace tovra::simd {

// True when this build has vector paths.
#if defined(ANR_SIMD_ANY)
inline constexpr bool kEnabled = true;
#else
inline constexpr bool kEnabled = false;
#endif

#if defined(ANR_SIMD_X86)

// SSE2 lacks a few 32-bit operations that NEON has; these give the same
// lane results.

// |x| per lane, wrapping: |INT32_MIN| stays INT32_MIN (0x80000000 as unsigned).
[[nodiscard]] inline __m128i absWrap32(__m128i x) noexcept {
    const __m128i s = _mm_srai_epi32(x, 31);
    return _mm_sub_epi32(_mm_xor_si128(x, s), s);
}

// Signed 32-bit maximum and minimum per lane.
[[nodiscard]] inline __m128i max32(__m128i a, __m128i b) noexcept {
    const __m128i gt = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(gt, a), _mm_andnot_si128(gt, b));
}
[[nodiscard]] inline __m128i min32(__m128i a, __m128i b) noexcept {
    const __m128i gt = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(gt, b), _mm_andnot_si128(gt, a));
}

// The low 64-bit lane as a signed integer (_mm_cvtsi128_si64 exists only on
// x86-64; 32-bit x86 stores the lane instead).
[[nodiscard]] inline int64_t low64(__m128i v) noexcept {
#if defined(__x86_64__)
    return _mm_cvtsi128_si64(v);
#else
    int64_t r;
    _mm_storel_epi64(reinterpret_cast<__m128i *>(&r), v);
    return r;
#endif
}

// OR of the four lanes.
[[nodiscard]] inline uint32_t orAcross32(__m128i v) noexcept {
    v = _mm_or_si128(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_or_si128(v, _mm_shuffle_epi32(v, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// A pointer the compiler cannot see through, for a table of vector
// constants: read through it they stay memory operands, where a constant
// the compiler knows is built in a register first (three instructions for
// every 32-bit broadcast), which a kernel of a few vectors does not repay.
template <class T>
[[nodiscard]] inline const T *opaque(const T *p) noexcept {
    __asm__("" : "+r"(p));
    return p;
}

#endif

#if defined(ANR_SIMD_WASM)

// SIMD128 has no reductions across lanes: these fold the lanes by shuffles.

// Signed and unsigned 32-bit maximum, minimum and OR of the four lanes.
[[nodiscard]] inline v128_t swapHalves32(v128_t v) noexcept { return wasm_i32x4_shuffle(v, v, 2, 3, 0, 1); }
[[nodiscard]] inline v128_t swapPairs32(v128_t v) noexcept { return wasm_i32x4_shuffle(v, v, 1, 0, 3, 2); }
[[nodiscard]] inline int32_t maxAcross32(v128_t v) noexcept {
    v = wasm_i32x4_max(v, swapHalves32(v));
    return wasm_i32x4_extract_lane(wasm_i32x4_max(v, swapPairs32(v)), 0);
}
[[nodiscard]] inline int32_t minAcross32(v128_t v) noexcept {
    v = wasm_i32x4_min(v, swapHalves32(v));
    return wasm_i32x4_extract_lane(wasm_i32x4_min(v, swapPairs32(v)), 0);
}
[[nodiscard]] inline uint32_t maxAcrossU32(v128_t v) noexcept {
    v = wasm_u32x4_max(v, swapHalves32(v));
    return static_cast<uint32_t>(wasm_i32x4_extract_lane(wasm_u32x4_max(v, swapPairs32(v)), 0));
}
[[nodiscard]] inline uint32_t orAcross32(v128_t v) noexcept {
    v = wasm_v128_or(v, swapHalves32(v));
    return static_cast<uint32_t>(wasm_i32x4_extract_lane(wasm_v128_or(v, swapPairs32(v)), 0));
}
// The sum of the four lanes, wrapping.
[[nodiscard]] inline int32_t addAcross32(v128_t v) noexcept {
    v = wasm_i32x4_add(v, swapHalves32(v));
    return wasm_i32x4_extract_lane(wasm_i32x4_add(v, swapPairs32(v)), 0);
}

// Lane shifts take their count modulo the lane width; an arithmetic right
// shift by 32 or more (the sign, as the clamped floor gives) is one by 31.
[[nodiscard]] inline v128_t shrClamped32(v128_t v, int32_t n) noexcept {
    return wasm_i32x4_shr(v, static_cast<uint32_t>(n > 31 ? 31 : n));
}

// The high 32 bits of the signed 64-bit products a * b per lane (i64x2
// extended multiplies, the odd halves picked out).
[[nodiscard]] inline v128_t mulHigh32(v128_t a, v128_t b) noexcept {
    const v128_t lo = wasm_i64x2_extmul_low_i32x4(a, b), hi = wasm_i64x2_extmul_high_i32x4(a, b);
    return wasm_i32x4_shuffle(lo, hi, 1, 3, 5, 7);
}

// low32((a * b) >> s) per lane with the exact 64-bit products and an
// arithmetic shift (fx::mulShr32), 0 <= s < 64.
[[nodiscard]] inline v128_t mulShr32(v128_t a, v128_t b, uint32_t s) noexcept {
    const v128_t lo = wasm_i64x2_shr(wasm_i64x2_extmul_low_i32x4(a, b), s);
    const v128_t hi = wasm_i64x2_shr(wasm_i64x2_extmul_high_i32x4(a, b), s);
    return wasm_i32x4_shuffle(lo, hi, 0, 2, 4, 6);
}

// sat32(a + b) per lane: the wrapped sum, replaced by the bound of a's sign
// where a and b have one sign and the sum another.
[[nodiscard]] inline v128_t addSat32(v128_t a, v128_t b) noexcept {
    const v128_t s = wasm_i32x4_add(a, b);
    const v128_t overflow = wasm_i32x4_shr(wasm_v128_andnot(wasm_v128_xor(a, s), wasm_v128_xor(a, b)), 31);
    const v128_t bound = wasm_v128_xor(wasm_i32x4_shr(a, 31), wasm_i32x4_splat(INT32_MAX));
    return wasm_v128_bitselect(bound, s, overflow);
}
// sat32(a - b) per lane.
[[nodiscard]] inline v128_t subSat32(v128_t a, v128_t b) noexcept {
    const v128_t s = wasm_i32x4_sub(a, b);
    const v128_t overflow = wasm_i32x4_shr(wasm_v128_and(wasm_v128_xor(a, s), wasm_v128_xor(a, b)), 31);
    const v128_t bound = wasm_v128_xor(wasm_i32x4_shr(a, 31), wasm_i32x4_splat(INT32_MAX));
    return wasm_v128_bitselect(bound, s, overflow);
}

#endif

}  // namespace tovra::simd
