// SPDX-License-Identifier: BSD-3-Clause
// The plain loop of the many divisions at once (the kernel divideEach of
// fixedpoint/fixedpoint_kernels.h): the reference of every vector version
// (division_lanes_<isa>.cpp).
#include "fixedpoint/division.h"
#include "fixedpoint/fixedpoint_kernels.h"

namespace tovra::fx {

void divideEachPlain(const int32_t *num, const int32_t *den, int16_t q, int32_t *out,
                     int32_t n) noexcept {
    for (int32_t k = 0; k < n; ++k) out[k] = divideQ(num[k], den[k], q);
}

}  // namespace tovra::fx
