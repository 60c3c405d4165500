// SPDX-License-Identifier: BSD-3-Clause
// ShiftedDivisor over many numerators: the plain loop, the reference of
// every vector version (shifted_divide_<isa>.cpp). The vector versions take
// four (NEON, SSE2) or eight (AVX2) numerators per step where every one of
// them takes the short path, the step's numerators one at a time otherwise. The short path's shift and left shift are the same for
// every lane, so both ISAs shift all lanes by one count: the product of a
// numerator below 2^30 and the reciprocal below 2^31 is formed exactly by
// the unsigned 32 x 32 -> 64 multiply, shifted and narrowed to its low 32
// bits (below 2^30 after the shift), compared with the saturation bound as
// unsigned, and shifted left. On processors with AVX2 the SSE2 form gives
// way, at load time, to an eight-lane one (shifted_divide_avx2.cpp).
#include <cstdint>

#include "detect/detect_kernels.h"
#include "detect/shifted_divide.h"

namespace tovra::detect {

void shiftedDividePlain(const ShiftedDivisor &d, const int32_t *x, int32_t *out, int32_t count) noexcept {
    for (int32_t k = 0; k < count; ++k) out[k] = d(x[k]);
}

}  // namespace tovra::detect
