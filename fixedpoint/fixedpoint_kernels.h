/* SPDX-License-Identifier: BSD-3-Clause */
// The fixed-point primitives' kernel list: every primitive with vector
// versions, in the form of fixedpoint/kernel_list.h. The plain loops are the
// reference; the vector versions give the same results for every input.
//
//   divideEach   out[k] = divideQ(num[k], den[k], q) for k < n, each pair with
//                its own denominator (the band SNRs of a frame)
//                (division_lanes.cpp). NEON takes divideQ's steps per lane,
//                four at a time: the sign-count normalisation, the table
//                seed, both Newton-Raphson refinements, the truncating
//                products and the final saturating shift. SSE2 runs the
//                steps up to the final shift four lanes at a time and that
//                shift per lane, having no per-lane variable shifts; AVX2
//                runs all of them, eight lanes at a time.
//   smoothStep   y[i] = x[i] + ((w[i] * sat32(y[i] - x[i])) >> 15), the step
//                taken as int32 and the sum wrapping (smoothing.cpp)
//   smoothThree  y[i] pulled toward a[i] with wa[i] and toward b[i] with
//                wb[i], both differences against the old y[i], each step
//                taken as int32, each sum saturating. Both smoothing loops
//                give the plain results when y is disjoint from each other
//                array or the same array; the exported functions take the
//                plain loop for any other overlap.
//   setInt16, setInt32   dst[i] = value for i < count; nothing for count <= 0
//                (array_kernels.cpp)
//   minInt32     the minimum of x[0] and x[i] for i < count: x[0] is read
//                for any count. The minimum does not depend on the order of
//                the comparisons, so every version gives the same value.
#pragma once

#include <cstdint>

#include "fixedpoint/kernel_list.h"

// X(result, name, (parameters), (arguments), ARM, X86, WIDE, WASM)
#define TOVRA_FIXEDPOINT_KERNELS(X)                                                             \
    X(void, divideEach, (const int32_t *num, const int32_t *den, int16_t q, int32_t *out, int32_t n), \
      (num, den, q, out, n), Neon, Sse2, Avx2, Simd128)                                         \
    X(void, smoothStep, (int32_t * y, const int32_t *x, const int16_t *w, int32_t count),      \
      (y, x, w, count), Neon, Sse2, Avx2, Simd128)                                              \
    X(void, smoothThree,                                                                        \
      (int32_t * y, const int32_t *a, const int32_t *b, const int16_t *wa, const int16_t *wb,  \
       int32_t count),                                                                          \
      (y, a, b, wa, wb, count), Neon, Sse2, Avx2, Simd128)                                      \
    X(void, setInt16, (int16_t * dst, int32_t count, int16_t value), (dst, count, value), Neon, \
      Sse2, None, Simd128)                                                                      \
    X(void, setInt32, (int32_t * dst, int32_t count, int32_t value), (dst, count, value), Neon, \
      Sse2, None, Simd128)                                                                      \
    X([[nodiscard]] int32_t, minInt32, (const int32_t *x, int32_t count), (x, count), Neon,    \
      Sse2, Avx2, Simd128)

namespace tovra::fx {

TOVRA_FIXEDPOINT_KERNELS(TOVRA_KERNEL_DECLARE)
TOVRA_FIXEDPOINT_KERNELS(TOVRA_KERNEL_CALL)

}  // namespace tovra::fx
