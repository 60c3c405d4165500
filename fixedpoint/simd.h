// Build-time choice of the vector instruction set for the engine's loops,
// and a few lane operations that several kernels share.
//
// With ANR_SIMD=1 (the default build) aarch64 uses NEON, which every
// 64-bit ARM core has, as does 32-bit ARM where the build enables NEON
// (-mfpu=neon...; without it 32-bit ARM runs the plain loops), and x86 uses SSE2 (every x86-64 core has it; on
// 32-bit x86 the build must enable it), with AVX2 versions chosen at load
// time on processors that have them: the default build runs on any CPU of
// either architecture. With ANR_SIMD=0 only the plain loops are built.
// ANR_SIMD_NEON and ANR_SIMD_X86 are the only gates of vector code.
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
#endif

#if defined(ANR_SIMD_NEON) || defined(ANR_SIMD_X86)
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

#endif

}  // namespace tovra::simd
