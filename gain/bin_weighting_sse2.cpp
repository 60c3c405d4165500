// SPDX-License-Identifier: BSD-3-Clause
// SSE2 version of the bin weighting (x86 baseline): four bins per step, the
// gain of each bin applied to its real and imaginary part.
//
// SSE2 has no signed 32 x 32 multiply. With x = 65536 xh + xl (xh = x >> 16,
// xl = x & 0xFFFF) and s = xl - 32768, an int16,
//   floor(x g / 2^15) = 2 xh g + g + floor(s g / 2^15),
// and flipping bit 15 of x leaves s in the low and xh in the high half of
// each 32-bit lane, so one 16-bit multiply-add against (g, 0) gives s g and
// one against (0, g) gives xh g, both exact (|s g|, |xh g| <= 2^30). The
// terms add modulo 2^32 to the low word of the exact result.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)

#include <cstddef>
#include <cstdint>

#include "gain/bin_weighting.h"
#include "gain/gain_kernels.h"

namespace tovra::gain {
namespace {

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
void weightRun(int32_t *bins, const int16_t *gains, std::size_t count) noexcept {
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

}  // namespace
}  // namespace tovra::gain

#include "gain/bin_weighting_lanes.h"

namespace tovra::gain {

void weightSpectrumSse2(std::span<int32_t> spectrum, std::span<const int16_t> binGain) noexcept {
    weightSpectrumRuns(spectrum, binGain);
}

}  // namespace tovra::gain

#endif  // ANR_SIMD_X86
