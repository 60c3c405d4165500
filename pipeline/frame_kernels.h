/* SPDX-License-Identifier: BSD-3-Clause */
// Inner loops of the analysis-synthesis path around the transform: the
// feed-forward part and the output rounding of the high-pass filter, the
// analysis window, the block exponent scan and rescaling of the wrappers,
// the de-normalisation, the synthesis window and overlap-add, and the last
// three in one pass.
//
// Each kernel has a plain loop (always built, the reference) and, in builds
// with vector paths, a vector version with exactly the same results for
// every input. The un-suffixed inline functions are what the engine calls:
// the vector version where there is one.
#pragma once

#include <bit>
#include <cstdint>

#include "fixedpoint/kernel_list.h"

namespace tovra::pipeline {

// Block peaks are carried as a bit width: the number of significant bits of
// the largest saturated magnitude, 0 for an all-zero block, at most 31
// (|-2^31| counts as 2^31 - 1). The width of a maximum equals the width of
// the OR of the same non-negative values, which is what the vector versions
// accumulate; two blocks combine by taking the larger width.
[[nodiscard]] constexpr int32_t widthOf(int32_t magnitude) noexcept {
    return static_cast<int32_t>(std::bit_width(static_cast<uint32_t>(magnitude)));
}

// Width from an OR of wrapping magnitudes: bit 31 is set only by |-2^31|,
// whose saturated magnitude 2^31 - 1 has width 31.
[[nodiscard]] constexpr int32_t widthOfOr(uint32_t bits) noexcept {
    return bits >= 0x80000000u ? 31 : static_cast<int32_t>(std::bit_width(bits));
}
static_assert(widthOf(0) == 0 && widthOf(1) == 1 && widthOf(0x7FFFFFFF) == 31);
static_assert(widthOfOr(0x80000000u) == 31 && widthOfOr(0xC0000001u) == 31 && widthOfOr(6) == 3);

// The norm count of the peak (norm32 of the largest magnitude) from its width.
[[nodiscard]] constexpr int32_t normOfWidth(int32_t width) noexcept {
    return width == 0 ? 0 : 31 - width;
}
static_assert(normOfWidth(0) == 0 && normOfWidth(31) == 0 && normOfWidth(1) == 30);

// Width of the peak of x[0..count).
[[nodiscard]] int32_t peakWidthPlain(const int32_t *x, int32_t count) noexcept;
// Width of the peak of the real parts x[2k], k < n, of interleaved complex values.
[[nodiscard]] int32_t peakWidthRealPlain(const int32_t *x, int32_t n) noexcept;

// x[k] = scalePow2(x[k], s) for k < count: left by s >= 0 (the caller has
// proven it cannot overflow), flooring right by -s otherwise. s <= 31.
void scaleBlockPlain(int32_t *x, int32_t count, int32_t s) noexcept;
// The same for the real parts x[2k], k < n; the imaginary parts are left as they are.
void scaleRealPlain(int32_t *x, int32_t n, int32_t s) noexcept;

// out[2k] = sat32(2 * samples[k] * window[k]) (Q0 * Q15 doubled -> Q16;
// only -32768 * -32768 saturates), out[2k + 1] = 0, for k < n.
void windowComplexPlain(const int16_t *samples, const int16_t *window, int32_t n,
                        int32_t *out) noexcept;

// out[k] = sat32(2 * samples[k] * window[k]) for k < n, compact; returns
// the width of the peak of the products.
int32_t windowProductsPlain(const int16_t *samples, const int16_t *window, int32_t n,
                            int32_t *out) noexcept;

// out[2k] = scalePow2(re[k], s), out[2k + 1] = 0 for k < n: real values laid
// out as complex ones and block-scaled on the way (s <= 31; for s > 0 the
// caller has proven the headroom).
void interleaveScaledPlain(const int32_t *re, int32_t n, int32_t s, int32_t *out) noexcept;

// The feed-forward part of the high-pass filter, times 16 (Q12 -> Q16):
// out[i] = 16 * (b[0] x[i] + b[1] x[i - 1] + b[2] x[i - 2]) modulo 2^32 for
// i < n, where x[i] = in[i] and x[-1], x[-2] are hist[0], hist[1]. With the
// engine's taps the sum stays below 2^28 in magnitude.
void highPassFirPlain(const int16_t *in, int32_t n, const int16_t *hist, const int16_t *b,
                      int32_t *out) noexcept;

// The high-pass filter's output rule, out[k] from the Q16 accumulator y[k]
// for k < n: y doubled with saturation, rounded to its upper 16 bits with
// saturation at the top. Equal to sat16(floor((y + 2^14) / 2^15)).
void roundDoubledPlain(const int32_t *y, int32_t n, int16_t *out) noexcept;

// out[k] = sat16(lShr(in[2k], e)) for k < count: the real parts of an
// interleaved array scaled by 2^-e (flooring right shift for e >= 0,
// saturating left shift for e < 0) and saturated to int16.
void denormalisePlain(const int32_t *in, int16_t e, int32_t count, int16_t *out) noexcept;

// out[k] = (in[k] * window[k]) >> 15, reduced to 16 bits, for k < n.
void windowPostPlain(const int16_t *in, const int16_t *window, int32_t n, int16_t *out) noexcept;

// out[k] = sat16(frame[k] + overlap[k]), then overlap[k] = frame[offset + k],
// for k < n. The vector version gives the same results when out overlaps
// neither input, or is overlap itself.
void overlapAddPlain(int16_t *overlap, const int16_t *frame, int32_t offset, int32_t n,
                     int16_t *out) noexcept;

// De-normalisation, synthesis window and overlap-add in one pass for a
// window of 2 half samples: with w(k) = windowPost of denormalise at k,
// out[k] = sat16(w(k) + overlap[k]) and then overlap[k] = w(half + k), for
// k < half. The same outputs and memory as the three stages in turn.
void synthesisePlain(const int32_t *timeBuffer, int16_t e, const int16_t *window, int32_t half,
                     int16_t *overlap, int16_t *out) noexcept;
// The same for k in [from, half) only: the tail of the vector versions.
void synthesiseFrom(const int32_t *timeBuffer, int16_t e, const int16_t *window, int32_t half,
                    int32_t from, int16_t *overlap, int16_t *out) noexcept;

// The area's kernel list (fixedpoint/kernel_list.h): every kernel here has a
// NEON, an SSE2 and a SIMD128 version; those with an AVX2 version beside the SSE2 one
// take it at load time on processors that have it.
// X(result, name, (parameters), (arguments), ARM, X86, WIDE, WASM)
#define TOVRA_FRAME_KERNELS(X)                                                                   \
    X([[nodiscard]] int32_t, peakWidth, (const int32_t *x, int32_t count), (x, count), Neon,    \
      Sse2, Avx2, Simd128)                                                                      \
    X(void, scaleBlock, (int32_t * x, int32_t count, int32_t s), (x, count, s), Neon, Sse2,     \
      Avx2, Simd128)                                                                            \
    X([[nodiscard]] int32_t, windowProducts,                                                    \
      (const int16_t *samples, const int16_t *window, int32_t n, int32_t *out),                 \
      (samples, window, n, out), Neon, Sse2, Avx2, Simd128)                                     \
    X(void, interleaveScaled, (const int32_t *re, int32_t n, int32_t s, int32_t *out),          \
      (re, n, s, out), Neon, Sse2, Avx2, Simd128)                                               \
    X(void, highPassFir,                                                                        \
      (const int16_t *in, int32_t n, const int16_t *hist, const int16_t *b, int32_t *out),      \
      (in, n, hist, b, out), Neon, Sse2, Avx2, Simd128)                                         \
    X(void, synthesise,                                                                         \
      (const int32_t *timeBuffer, int16_t e, const int16_t *window, int32_t half,               \
       int16_t *overlap, int16_t *out),                                                         \
      (timeBuffer, e, window, half, overlap, out), Neon, Sse2, Avx2, Simd128)                   \
    X([[nodiscard]] int32_t, peakWidthReal, (const int32_t *x, int32_t n), (x, n), Neon, Sse2,  \
      None, Simd128)                                                                            \
    X(void, scaleReal, (int32_t * x, int32_t n, int32_t s), (x, n, s), Neon, Sse2, None, Simd128) \
    X(void, windowComplex,                                                                      \
      (const int16_t *samples, const int16_t *window, int32_t n, int32_t *out),                 \
      (samples, window, n, out), Neon, Sse2, None, Simd128)                                     \
    X(void, roundDoubled, (const int32_t *y, int32_t n, int16_t *out), (y, n, out), Neon, Sse2, \
      None, Simd128)                                                                            \
    X(void, denormalise, (const int32_t *in, int16_t e, int32_t count, int16_t *out),           \
      (in, e, count, out), Neon, Sse2, None, Simd128)                                           \
    X(void, windowPost, (const int16_t *in, const int16_t *window, int32_t n, int16_t *out),    \
      (in, window, n, out), Neon, Sse2, None, Simd128)                                          \
    X(void, overlapAdd,                                                                         \
      (int16_t * overlap, const int16_t *frame, int32_t offset, int32_t n, int16_t *out),       \
      (overlap, frame, offset, n, out), Neon, Sse2, None, Simd128)

// The vector versions this build has, and what the engine calls: the
// vector version where there is one.
TOVRA_FRAME_KERNELS(TOVRA_KERNEL_DECLARE)
TOVRA_FRAME_KERNELS(TOVRA_KERNEL_CALL)

}  // namespace tovra::pipeline
