// SPDX-License-Identifier: BSD-3-Clause
// Plain loops of the fills and the minimum behind the exported
// Vec_Set_Int16/Int32 and vecMinInt32 (fixedpoint/shift_copy.cpp) and the
// second frame detector's smallest distance: the reference of every vector
// version (array_kernels_<isa>.cpp).
#include "fixedpoint/fixedpoint_kernels.h"

namespace tovra::fx {

void setInt16Plain(int16_t *dst, int32_t count, int16_t value) noexcept {
    for (int32_t i = 0; i < count; ++i) dst[i] = value;
}

void setInt32Plain(int32_t *dst, int32_t count, int32_t value) noexcept {
    for (int32_t i = 0; i < count; ++i) dst[i] = value;
}

int32_t minInt32Plain(const int32_t *x, int32_t count) noexcept {
    int32_t m = x[0];
    for (int32_t i = 0; i < count; ++i) m = x[i] < m ? x[i] : m;
    return m;
}

}  // namespace tovra::fx
