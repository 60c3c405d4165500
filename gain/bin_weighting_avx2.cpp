// SPDX-License-Identifier: BSD-3-Clause
// AVX2 version of the bin weighting (x86): compiled for AVX2 and taken at
// load time on processors that have it, in place of the SSE2 one
// (gain/gain_dispatch.cpp). Same components as weightSpectrumPlain.
//
// vpmuldq gives the exact 64-bit product of the even lanes; bits 15..46 of
// it are the low word of (x g) >> 15, which a logical 64-bit shift brings
// down as well as an arithmetic one would. The odd lanes are multiplied
// from their own copy shifted into the even places and their bits 15..46
// shifted up into the odd ones. Each gain is sign-extended to 64 bits, so
// the re and im lanes of a bin both read it from the low word.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)
#include <immintrin.h>

#include "gain/bin_weighting.h"
#include "gain/gain_kernels.h"

namespace tovra::gain {
namespace {

// Eight components (four bins) times four gains, one per 64-bit lane.
[[nodiscard]] inline __m256i weightFourBinsAvx2(__m256i x, __m256i g) noexcept {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x, g), 15);
    const __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), g), 17);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

template <bool kDescending>
void weightRun(int32_t *bins, const int16_t *gains, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // Eight gains in bin order: gains[i..i+7], or gains[-i-7..-i] reversed.
        __m128i g8 =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(kDescending ? gains - i - 7 : gains + i));
        if (kDescending)
            g8 = _mm_shuffle_epi8(g8, _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
        int32_t *p = bins + 2 * i;
        const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p),
                            weightFourBinsAvx2(x0, _mm256_cvtepi16_epi64(g8)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 8),
                            weightFourBinsAvx2(x1, _mm256_cvtepi16_epi64(_mm_srli_si128(g8, 8))));
    }
    if (i + 4 <= count) {
        __m128i g4 =
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(kDescending ? gains - i - 3 : gains + i));
        if (kDescending) g4 = _mm_shufflelo_epi16(g4, 0x1B);
        int32_t *p = bins + 2 * i;
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p),
                            weightFourBinsAvx2(x, _mm256_cvtepi16_epi64(g4)));
        i += 4;
    }
    for (; i < count; ++i) weightBin(&bins[2 * i], kDescending ? *(gains - i) : gains[i]);
}

}  // namespace
}  // namespace tovra::gain

#include "gain/bin_weighting_lanes.h"

namespace tovra::gain {

void weightSpectrumAvx2(std::span<int32_t> spectrum, std::span<const int16_t> binGain) noexcept {
    weightSpectrumRuns(spectrum, binGain);
}

}  // namespace tovra::gain
#endif
