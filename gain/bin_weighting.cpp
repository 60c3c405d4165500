// Vector bodies of the bin weighting: eight bins per step on NEON, four on SSE2,
// the gain of each bin applied to its real and imaginary part.
//
// NEON takes the doubling high-half multiply (SQDMULH) of x and g * 2^16:
// (2 x g 2^16) >> 32 is floor(x g / 2^15), saturated. It saturates only for
// x = -2^31 and g = -32768 (2^31 - 1 instead of the exact 2^31, whose low
// word is -2^31); every other pair gives |x g| <= 2^46 - 2^31, a result of
// at most 2^31 - 2^16 in magnitude, so 2^31 - 1 marks that one case.
//
// SSE2 has no signed 32 x 32 multiply. With x = 65536 xh + xl (xh = x >> 16,
// xl = x & 0xFFFF) and s = xl - 32768, an int16,
//   floor(x g / 2^15) = 2 xh g + g + floor(s g / 2^15),
// and flipping bit 15 of x leaves s in the low and xh in the high half of
// each 32-bit lane, so one 16-bit multiply-add against (g, 0) gives s g and
// one against (0, g) gives xh g, both exact (|s g|, |xh g| <= 2^30). The
// terms add modulo 2^32 to the low word of the exact result.
#include "gain/bin_weighting.h"

#include <cstddef>
#include <cstdint>

#include "fixedpoint/cpu_features.h"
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

// Four components times four gains held in the upper halves (g * 2^16).
[[nodiscard]] inline int32x4_t weightFourNeon(int32x4_t x, int32x4_t gHigh) noexcept {
    const int32x4_t r = vqdmulhq_s32(x, gHigh);
    // 2^31 - 1 only where the doubling saturated (see above): wrap it to -2^31.
    return vsubq_s32(r, vreinterpretq_s32_u32(vceqq_s32(r, vdupq_n_s32(fx::kMax32))));
}

template <bool kDescending>
void weightRunNeon(int32_t *bins, const int16_t *gains, std::size_t count) noexcept {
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
        const int16x8_t gLo = vzip1q_s16(g8, g8);  // g0 g0 g1 g1 g2 g2 g3 g3
        const int16x8_t gHi = vzip2q_s16(g8, g8);  // g4 g4 ... g7 g7
        int32_t *p = bins + 2 * i;
        vst1q_s32(p, weightFourNeon(vld1q_s32(p), vshll_n_s16(vget_low_s16(gLo), 16)));
        vst1q_s32(p + 4, weightFourNeon(vld1q_s32(p + 4), vshll_high_n_s16(gLo, 16)));
        vst1q_s32(p + 8, weightFourNeon(vld1q_s32(p + 8), vshll_n_s16(vget_low_s16(gHi), 16)));
        vst1q_s32(p + 12, weightFourNeon(vld1q_s32(p + 12), vshll_high_n_s16(gHi, 16)));
    }
    weightRunPlain<kDescending>(bins + 2 * i, kDescending ? gains - i : gains + i, count - i);
}

#elif defined(ANR_SIMD_SSE2)

// Four components times the gains in the low halves of g (zero high halves).
[[nodiscard]] inline __m128i weightFourSse2(__m128i x, __m128i g) noexcept {
    const __m128i flipped = _mm_xor_si128(x, _mm_set1_epi32(0x8000));  // (s, xh)
    const __m128i gHigh = _mm_slli_epi32(g, 16);                        // (0, g)
    const __m128i sg = _mm_madd_epi16(flipped, g);
    const __m128i xg = _mm_madd_epi16(flipped, gHigh);
    const __m128i gWide = _mm_srai_epi32(gHigh, 16);                    // g sign-extended
    return _mm_add_epi32(_mm_add_epi32(xg, xg), _mm_add_epi32(_mm_srai_epi32(sg, 15), gWide));
}

template <bool kDescending>
void weightRunSse2(int32_t *bins, const int16_t *gains, std::size_t count) noexcept {
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i g4 = _mm_loadl_epi64(
            reinterpret_cast<const __m128i *>(kDescending ? gains - i - 3 : gains + i));
        if (kDescending) g4 = _mm_shufflelo_epi16(g4, 0x1B);
        const __m128i g = _mm_unpacklo_epi16(g4, zero);  // g0 g1 g2 g3, zero high halves
        int32_t *p = bins + 2 * i;
        const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), weightFourSse2(x0, _mm_unpacklo_epi32(g, g)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 4), weightFourSse2(x1, _mm_unpackhi_epi32(g, g)));
    }
    weightRunPlain<kDescending>(bins + 2 * i, kDescending ? gains - i : gains + i, count - i);
}

#endif

template <bool kDescending>
void weightRun(int32_t *bins, const int16_t *gains, std::size_t count) noexcept {
#if defined(ANR_SIMD_NEON)
    weightRunNeon<kDescending>(bins, gains, count);
#elif defined(ANR_SIMD_SSE2)
    weightRunSse2<kDescending>(bins, gains, count);
#else
    weightRunPlain<kDescending>(bins, gains, count);
#endif
}

}  // namespace

#if defined(TOVRA_X86_WIDER)
void weightSpectrumSse2(std::span<int32_t> spectrum, std::span<const int16_t> binGain) noexcept {
#else
void weightSpectrumVector(std::span<int32_t> spectrum, std::span<const int16_t> binGain) noexcept {
#endif
    const auto n = spectrum.size() / 2;
    const auto h = n / 2;
    // Bins 0..h with gains 0..h, then bins h+1..n-1 with gains h-1 down to 1.
    weightRun<false>(spectrum.data(), binGain.data(), h + 1);
    if (h >= 2) weightRun<true>(spectrum.data() + 2 * (h + 1), binGain.data() + (h - 1), h - 1);
}

}  // namespace tovra::gain

#if defined(TOVRA_X86_WIDER)
// The version for this processor, chosen once by the dynamic linker.
extern "C" {
TOVRA_X86_RESOLVER auto tovra_resolve_gain_weight_spectrum() -> decltype(&tovra::gain::weightSpectrumSse2) {
    return tovra::cpu::hasAvx2() ? tovra::gain::weightSpectrumAvx2 : tovra::gain::weightSpectrumSse2;
}
}

namespace tovra::gain {

void weightSpectrumVector(std::span<int32_t> spectrum, std::span<const int16_t> binGain) noexcept
    __attribute__((ifunc("tovra_resolve_gain_weight_spectrum")));

}  // namespace tovra::gain
#endif
