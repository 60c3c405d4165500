// Internal entry points of the two recursive smoothing loops the engine runs
// every frame: the plain element loops (the reference) and, in builds with
// vector paths, the vector loops the exported functions use. Each pair gives
// identical results for every input when y is disjoint from each other array
// or the same array; the exported functions take the plain loop for any other
// overlap, where the order of the elements matters.
//
//   smoothStepPlain/Vector:  y[i] = x[i] + ((w[i] * sat32(y[i] - x[i])) >> 15),
//                            the step taken as int32 and the sum wrapping
//   smoothThreePlain/Vector: y[i] pulled toward a[i] with wa[i] and toward b[i]
//                            with wb[i], both differences against the old y[i],
//                            each step taken as int32, each sum saturating
#pragma once

#include <cstdint>

#include "fixedpoint/simd.h"

namespace tovra::fx {

void smoothStepPlain(int32_t *y, const int32_t *x, const int16_t *w, int32_t count) noexcept;
void smoothThreePlain(int32_t *y, const int32_t *a, const int32_t *b, const int16_t *wa,
                      const int16_t *wb, int32_t count) noexcept;

#if defined(ANR_SIMD_ANY)
void smoothStepVector(int32_t *y, const int32_t *x, const int16_t *w, int32_t count) noexcept;
void smoothThreeVector(int32_t *y, const int32_t *a, const int32_t *b, const int16_t *wa,
                       const int16_t *wb, int32_t count) noexcept;
#endif

}  // namespace tovra::fx
