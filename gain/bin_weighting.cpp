// Vector bodies of the bin weighting: four bins (eight components) per step,
// the gain of each bin applied to its real and imaginary part.
//
// NEON forms the exact 64-bit products (SMULL) and keeps bits 15..46 of
// each (SHRN #15), which is the low word of (x * g) >> 15 whatever the
// shift's kind.
//
// x86-64 keeps the plain loop: SSE2 has no signed 32 x 32 multiply, and
// building each product from 16-bit halves (x = 65536 xh + xl, then
// 2 xh g + floor(xl g / 2^15)) takes about 50 instructions per four bins
// against 42 for the scalar 64-bit multiplies.
#include "gain/bin_weighting.h"

#include <cstddef>
#include <cstdint>

#include "fixedpoint/simd.h"

namespace tovra::gain {
namespace {

// bins[2i], bins[2i + 1] times gains[i] (ascending) or gains[-i] (descending
// from the gain of the first bin), i < count.
template <bool kDescending>
void weightRunPlain(int32_t *bins, const int16_t *gains, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i)
        weightBin(&bins[2 * i], kDescending ? *(gains - i) : gains[i]);
}

#if defined(ANR_SIMD_NEON)

template <bool kDescending>
void weightRunNeon(int32_t *bins, const int16_t *gains, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // Four gains in bin order: gains[i..i+3], or gains[-i-3..-i] reversed.
        int16x4_t g4 = kDescending ? vrev64_s16(vld1_s16(gains - i - 3)) : vld1_s16(gains + i);
        const int32x4_t g = vmovl_s16(g4);
        const int32x4_t gLo = vzip1q_s32(g, g);  // g0 g0 g1 g1
        const int32x4_t gHi = vzip2q_s32(g, g);  // g2 g2 g3 g3
        int32_t *p = bins + 2 * i;
        const int32x4_t x0 = vld1q_s32(p);
        const int32x4_t x1 = vld1q_s32(p + 4);
        const int32x4_t r0 = vcombine_s32(vshrn_n_s64(vmull_s32(vget_low_s32(x0), vget_low_s32(gLo)), 15),
                                          vshrn_n_s64(vmull_high_s32(x0, gLo), 15));
        const int32x4_t r1 = vcombine_s32(vshrn_n_s64(vmull_s32(vget_low_s32(x1), vget_low_s32(gHi)), 15),
                                          vshrn_n_s64(vmull_high_s32(x1, gHi), 15));
        vst1q_s32(p, r0);
        vst1q_s32(p + 4, r1);
    }
    weightRunPlain<kDescending>(bins + 2 * i, kDescending ? gains - i : gains + i, count - i);
}

#endif

template <bool kDescending>
void weightRun(int32_t *bins, const int16_t *gains, std::size_t count) noexcept {
#if defined(ANR_SIMD_NEON)
    weightRunNeon<kDescending>(bins, gains, count);
#else
    weightRunPlain<kDescending>(bins, gains, count);
#endif
}

}  // namespace

void weightSpectrumVector(std::span<int32_t> spectrum, std::span<const int16_t> binGain) noexcept {
    const auto n = spectrum.size() / 2;
    const auto h = n / 2;
    // Bins 0..h with gains 0..h, then bins h+1..n-1 with gains h-1 down to 1.
    weightRun<false>(spectrum.data(), binGain.data(), h + 1);
    if (h >= 2) weightRun<true>(spectrum.data() + 2 * (h + 1), binGain.data() + (h - 1), h - 1);
}

}  // namespace tovra::gain
