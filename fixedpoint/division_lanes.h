// Many independent divisions at once: out[k] = divideQ(num[k], den[k], q),
// each pair with its own denominator (the band SNRs of a frame).
//
// The plain loop is the reference. NEON computes four quotients at a time
// with divideQ's steps per lane: the sign-count normalisation, the table
// seed, both Newton-Raphson refinements, the truncating products and the
// final saturating shift. SSE2 runs everything up to the final shift four
// lanes at a time (the counts from float exponents, the shifts and products
// from unsigned 32 x 32 multiplies) and the final shift per lane, having no
// per-lane variable shifts. On processors with AVX2, x86-64 takes
// divideEachAvx2 instead, chosen when the library is loaded
// (fixedpoint/cpu_features.h): eight lanes, the final shift included.
#pragma once

#include <cstdint>

#include "fixedpoint/cpu_features.h"
#include "fixedpoint/simd.h"

namespace tovra::fx {

// out[k] = divideQ(num[k], den[k], q) for k < n.
void divideEachPlain(const int32_t *num, const int32_t *den, int16_t q, int32_t *out,
                     int32_t n) noexcept;

#if defined(ANR_SIMD_NEON)
void divideEachNeon(const int32_t *num, const int32_t *den, int16_t q, int32_t *out,
                    int32_t n) noexcept;
#elif defined(ANR_SIMD_SSE2)
void divideEachSse2(const int32_t *num, const int32_t *den, int16_t q, int32_t *out,
                    int32_t n) noexcept;
#endif

#if defined(TOVRA_X86_WIDER)
void divideEachAvx2(const int32_t *num, const int32_t *den, int16_t q, int32_t *out,
                    int32_t n) noexcept;
// The version for this processor: the AVX2 one or the SSE2 one.
void divideEachX86(const int32_t *num, const int32_t *den, int16_t q, int32_t *out,
                   int32_t n) noexcept;
#endif

// What the engine calls.
inline void divideEach(const int32_t *num, const int32_t *den, int16_t q, int32_t *out,
                       int32_t n) noexcept {
#if defined(ANR_SIMD_NEON)
    divideEachNeon(num, den, q, out, n);
#elif defined(TOVRA_X86_WIDER)
    divideEachX86(num, den, q, out, n);
#elif defined(ANR_SIMD_SSE2)
    divideEachSse2(num, den, q, out, n);
#else
    divideEachPlain(num, den, q, out, n);
#endif
}

}  // namespace tovra::fx
