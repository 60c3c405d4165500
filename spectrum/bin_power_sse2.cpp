// SPDX-License-Identifier: BSD-3-Clause
// SSE2 version of the block-normalised power spectrum (x86 baseline): the
// band loop of bin_power_lanes.h over SSE2's band step, whose shift comes
// from the OR of the components' wrapping magnitudes (SSE2 has no 32-bit
// maximum).
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)

#include "fixedpoint/basic_ops.h"
#include "spectrum/band_layout.h"
#include "spectrum/bin_power.h"
#include "spectrum/analysis_kernels.h"

namespace tovra::spectrum {
namespace {

using namespace tovra::fx;
using tovra::bands::kEdges;

// One band of 2 * Pairs bins. The band's shift comes from the OR of wrapping
// magnitudes; the components are shifted right by max(s, 0) and left by
// max(-s, 0) (one of the two is zero), packed to int16 (they already fit, so
// the saturation never acts) and squared and summed per bin by pmaddwd. Its
// sum wraps only for r = i = -32768, to 0x80000000; subtracting the top bit
// turns that into the clamp value 2^31 - 1 and leaves every other sum alone.
template <int32_t Pairs>
inline void bandPowers(const int32_t *bins, int16_t fftScale, int16_t *bandShift,
                       int32_t *power) noexcept {
    const auto *src = reinterpret_cast<const __m128i *>(bins);
    __m128i bits = tovra::simd::absWrap32(_mm_loadu_si128(src));
    for (int32_t j = 1; j < Pairs; ++j)
        bits = _mm_or_si128(bits, tovra::simd::absWrap32(_mm_loadu_si128(src + j)));
    const int32_t s = blockShiftOfBits(tovra::simd::orAcross32(bits));
    *bandShift = static_cast<int16_t>(fftScale - s);

    const __m128i right = _mm_cvtsi32_si128(s > 0 ? s : 0);
    const __m128i left = _mm_cvtsi32_si128(s < 0 ? -s : 0);
    const auto scaled = [&](const __m128i *p) {
        return _mm_sll_epi32(_mm_sra_epi32(_mm_loadu_si128(p), right), left);
    };
    const auto squares = [](__m128i ri) {
        const __m128i p = _mm_madd_epi16(ri, ri);
        return _mm_sub_epi32(p, _mm_srli_epi32(p, 31));
    };
    if constexpr (Pairs == 1) {
        const __m128i v = scaled(src);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(power), squares(_mm_packs_epi32(v, v)));
    } else {
        auto *dst = reinterpret_cast<__m128i *>(power);
        for (int32_t j = 0; j < Pairs; j += 2)
            _mm_storeu_si128(dst + j / 2,
                             squares(_mm_packs_epi32(scaled(src + j), scaled(src + j + 1))));
    }
}

}  // namespace
}  // namespace tovra::spectrum

#include "spectrum/bin_power_lanes.h"

namespace tovra::spectrum {

void binPowerSse2(const int32_t *spectrum, int16_t fftScale, int32_t bandCount, int16_t *bandShift,
                  int32_t *binPower) noexcept {
    binPowerGroups(spectrum, fftScale, bandCount, bandShift, binPower);
}

}  // namespace tovra::spectrum

#endif  // ANR_SIMD_X86
