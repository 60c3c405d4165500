// SPDX-License-Identifier: BSD-3-Clause
// NEON version of the bin weighting: eight bins per step, the gain of each
// bin applied to its real and imaginary part.
//
// NEON takes the doubling high-half multiply (SQDMULH) of x and g * 2^16:
// (2 x g 2^16) >> 32 is floor(x g / 2^15), saturated. It saturates only for
// x = -2^31 and g = -32768 (2^31 - 1 instead of the exact 2^31, whose low
// word is -2^31); every other pair gives |x g| <= 2^46 - 2^31, a result of
// at most 2^31 - 2^16 in magnitude, so 2^31 - 1 marks that one case.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_NEON)

#include <cstddef>
#include <cstdint>

#include "gain/bin_weighting.h"
#include "gain/gain_kernels.h"

namespace tovra::gain {
namespace {

// Four components times four gains held in the upper halves (g * 2^16).
[[nodiscard]] inline int32x4_t weightFourNeon(int32x4_t x, int32x4_t gHigh) noexcept {
    const int32x4_t r = vqdmulhq_s32(x, gHigh);
    // 2^31 - 1 only where the doubling saturated (see above): wrap it to -2^31.
    return vsubq_s32(r, vreinterpretq_s32_u32(vceqq_s32(r, vdupq_n_s32(fx::kMax32))));
}

template <bool kDescending>
void weightRun(int32_t *bins, const int16_t *gains, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // Eight gains in bin order: gains[i..i+7], or gains[-i-7..-i] reversed.
        int16x8_t g8;
        if (kDescending) {
            const int16x8_t r = vrev64q_s16(vld1q_s16(gains - i - 7));
            g8 = vextq_s16(r, r, 4);
        } else {
            g8 = vld1q_s16(gains + i);
        }
        const int16x8_t gLo = neon::zipLow(g8, g8);  // g0 g0 g1 g1 g2 g2 g3 g3
        const int16x8_t gHi = neon::zipHigh(g8, g8);  // g4 g4 ... g7 g7
        int32_t *p = bins + 2 * i;
        vst1q_s32(p, weightFourNeon(vld1q_s32(p), vshll_n_s16(vget_low_s16(gLo), 16)));
        vst1q_s32(p + 4, weightFourNeon(vld1q_s32(p + 4), neon::shllHigh<16>(gLo)));
        vst1q_s32(p + 8, weightFourNeon(vld1q_s32(p + 8), vshll_n_s16(vget_low_s16(gHi), 16)));
        vst1q_s32(p + 12, weightFourNeon(vld1q_s32(p + 12), neon::shllHigh<16>(gHi)));
    }
    weightRunPlain<kDescending>(bins + 2 * i, kDescending ? gains - i : gains + i, count - i);
}

}  // namespace
}  // namespace tovra::gain

#include "gain/bin_weighting_lanes.h"

namespace tovra::gain {

void weightSpectrumNeon(std::span<int32_t> spectrum, std::span<const int16_t> binGain) noexcept {
    weightSpectrumRuns(spectrum, binGain);
}

}  // namespace tovra::gain

#endif  // ANR_SIMD_NEON
