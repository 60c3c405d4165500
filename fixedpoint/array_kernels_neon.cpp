// SPDX-License-Identifier: BSD-3-Clause
// NEON versions of the fills and the minimum: whole registers a store, two
// running minima folded at the end, the tails one by one.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_NEON)

#include "fixedpoint/fixedpoint_kernels.h"

namespace tovra::fx {

void setInt16Neon(int16_t *dst, int32_t count, int16_t value) noexcept {
    const int16x8_t v = vdupq_n_s16(value);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        vst1q_s16(dst + i, v);
        vst1q_s16(dst + i + 8, v);
    }
    for (; i < count; ++i) dst[i] = value;
}

void setInt32Neon(int32_t *dst, int32_t count, int32_t value) noexcept {
    const int32x4_t v = vdupq_n_s32(value);
    int32_t i = 0;
    // Thirty-two values per turn (four register pairs), then eight.
    for (; i + 32 <= count; i += 32) {
#pragma GCC unroll 8
        for (int32_t j = 0; j < 32; j += 4) vst1q_s32(dst + i + j, v);
    }
    for (; i + 8 <= count; i += 8) {
        vst1q_s32(dst + i, v);
        vst1q_s32(dst + i + 4, v);
    }
    for (; i < count; ++i) dst[i] = value;
}

int32_t minInt32Neon(const int32_t *x, int32_t count) noexcept {
    int32x4_t m0 = vdupq_n_s32(x[0]), m1 = m0;
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        m0 = vminq_s32(m0, vld1q_s32(x + i));
        m1 = vminq_s32(m1, vld1q_s32(x + i + 4));
    }
    int32_t m = neon::minAcross(vminq_s32(m0, m1));
    for (; i < count; ++i) m = x[i] < m ? x[i] : m;
    return m;
}

}  // namespace tovra::fx

#endif  // ANR_SIMD_NEON
