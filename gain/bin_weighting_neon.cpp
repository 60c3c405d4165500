// SPDX-License-Identifier: BSD-3-Clause
// NEON version of the bin weighting: eight bins per step, the gain of each
// bin applied to its real and imaginary part.
//
// NEON takes the doubling high-half multiply (SQDMULH) of x and g * 2^16:
// (2 x g 2^16) >> 32 is floor(x g / 2^15), saturated. It saturates only for
// x = -2^31 and g = -32768 (2^31 - 1 instead of the exact 2^31, whose low
// word is -2^31); every other pair gives |x g| <= 2^46 - 2^31, a result of
// at most 2^31 - 2^16 in magnitude, so 2^31 - 1 marks that one case. The
// mark is only looked for when some gain is -32768 (which the engine's gains
// never are): one pass over the gains tells.
//
// A step loads eight bins de-interleaved by four (LD4: the real and
// imaginary parts of the even bins, then of the odd ones) and their gains
// de-interleaved by two (LD2), so that each gain register serves two
// registers of components without any shuffle.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_NEON)

#include <climits>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gain/bin_weighting.h"
#include "gain/gain_kernels.h"

namespace tovra::gain {
namespace {

// Whether any of the gains is -32768.
[[nodiscard]] inline bool anyMinimumGain(const int16_t *g, std::size_t count) noexcept {
    int16x8_t m0 = vdupq_n_s16(0), m1 = m0, m2 = m0, m3 = m0;
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        m0 = vminq_s16(m0, vld1q_s16(g + i));
        m1 = vminq_s16(m1, vld1q_s16(g + i + 8));
        m2 = vminq_s16(m2, vld1q_s16(g + i + 16));
        m3 = vminq_s16(m3, vld1q_s16(g + i + 24));
    }
    for (; i + 8 <= count; i += 8) m0 = vminq_s16(m0, vld1q_s16(g + i));
    const int16x8_t m = vminq_s16(vminq_s16(m0, m1), vminq_s16(m2, m3));
    // 1 in the lanes at -32768, 0 elsewhere.
    const int16x8_t at = vreinterpretq_s16_u16(vshrq_n_u16(vceqq_s16(m, vdupq_n_s16(INT16_MIN)), 15));
    bool any = neon::maxAcross(at) != 0;
    for (; i < count; ++i) any = any || g[i] == INT16_MIN;
    return any;
}

// Four components times four gains held in the upper halves (g * 2^16).
template <bool kMarked>
[[nodiscard]] inline int32x4_t weightFour(int32x4_t x, int32x4_t gHigh) noexcept {
    const int32x4_t r = vqdmulhq_s32(x, gHigh);
    if constexpr (!kMarked) return r;
    // 2^31 - 1 only where the doubling saturated (see above): wrap it to -2^31.
    return vsubq_s32(r, vreinterpretq_s32_u32(vceqq_s32(r, vdupq_n_s32(fx::kMax32))));
}

template <bool kDescending, bool kMarked>
void weightRun(int32_t *bins, const int16_t *gains, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // The gains of the even bins and of the odd ones, in bin order: from
        // gains[i..i+7], or from gains[-i-7..-i], where the odd places hold
        // the even bins' gains, each half reversed.
        int16x4_t even, odd;
        if constexpr (kDescending) {
            const int16x4x2_t g = vld2_s16(gains - i - 7);
            even = vrev64_s16(g.val[1]);
            odd = vrev64_s16(g.val[0]);
        } else {
            const int16x4x2_t g = vld2_s16(gains + i);
            even = g.val[0];
            odd = g.val[1];
        }
        const int32x4_t gEven = vshll_n_s16(even, 16), gOdd = vshll_n_s16(odd, 16);
        int32_t *p = bins + 2 * i;
        int32x4x4_t v = vld4q_s32(p);  // re, im of bins i, i+2, i+4, i+6; then of i+1, i+3, ...
        v.val[0] = weightFour<kMarked>(v.val[0], gEven);
        v.val[1] = weightFour<kMarked>(v.val[1], gEven);
        v.val[2] = weightFour<kMarked>(v.val[2], gOdd);
        v.val[3] = weightFour<kMarked>(v.val[3], gOdd);
        vst4q_s32(p, v);
    }
    if (i + 4 <= count) {
        const int16x4_t g =
            kDescending ? vrev64_s16(vld1_s16(gains - i - 3)) : vld1_s16(gains + i);
        const int32x4_t gHigh = vshll_n_s16(g, 16);
        int32_t *p = bins + 2 * i;
        int32x4x2_t v = vld2q_s32(p);  // re, im of bins i..i+3
        v.val[0] = weightFour<kMarked>(v.val[0], gHigh);
        v.val[1] = weightFour<kMarked>(v.val[1], gHigh);
        vst2q_s32(p, v);
        i += 4;
    }
    weightRunPlain<kDescending>(bins + 2 * i, kDescending ? gains - i : gains + i, count - i);
}

}  // namespace

void weightSpectrumNeon(std::span<int32_t> spectrum, std::span<const int16_t> binGain) noexcept {
    const auto h = spectrum.size() / 4;
    // Bins 0..h-1 with gains 0..h-1, then bins h..n-1 with gains h down to
    // 1: two runs of h bins, whole vectors at the engine's lengths.
    const auto runs = [&](auto marked) {
        constexpr bool kMarked = decltype(marked)::value;
        weightRun<false, kMarked>(spectrum.data(), binGain.data(), h);
        weightRun<true, kMarked>(spectrum.data() + 2 * h, binGain.data() + h, h);
    };
    if (anyMinimumGain(binGain.data(), h + 1)) {
        runs(std::true_type{});
    } else {
        runs(std::false_type{});
    }
}

}  // namespace tovra::gain

#endif  // ANR_SIMD_NEON
