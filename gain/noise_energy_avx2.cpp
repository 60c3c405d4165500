// SPDX-License-Identifier: BSD-3-Clause
// AVX2 version of the sum under the noise energy (noise_energy.h) (x86):
// compiled for AVX2 and taken at load time on processors that have it, in
// place of the plain loop (gain/gain_dispatch.cpp). Eight bands at a time:
// the magnitude (vpabsd, read unsigned) capped at 2^21 / w and shifted by
// the width in 32-bit lanes, squared by vpmuludq on the even and the odd
// lanes and summed in 64-bit lanes. The last bands are a masked load, which
// reads nothing past n and gives 0 in the lanes past it.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)
#include <immintrin.h>

#include <cstdint>

#include "gain/gain_kernels.h"
#include "gain/noise_energy.h"

namespace tovra::gain {
namespace {

[[nodiscard]] inline __m256i load(const void *p) noexcept {
    return _mm256_load_si256(static_cast<const __m256i *>(p));
}

// The capped squares of eight bands from b, added to acc.
[[nodiscard]] inline __m256i addTerms(__m256i acc, __m256i v, int32_t b) noexcept {
    const __m256i mag = _mm256_abs_epi32(v);
    const __m256i c = _mm256_sllv_epi32(_mm256_min_epu32(mag, load(&kEnergyBands.cap[b])),
                                        load(&kEnergyBands.widthLog2[b]));
    acc = _mm256_add_epi64(acc, _mm256_mul_epu32(c, c));
    const __m256i odd = _mm256_srli_epi64(c, 32);
    return _mm256_add_epi64(acc, _mm256_mul_epu32(odd, odd));
}

}  // namespace

uint64_t noiseEnergySumAvx2(const int32_t *noise, int32_t n) noexcept {
    __m256i acc = _mm256_setzero_si256();
    int32_t b = 0;
    for (; b + 8 <= n; b += 8)
        acc = addTerms(acc, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&noise[b])), b);
    if (b < n) {
        // n <= 32 keeps the band tables in range.
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - b),
                                                _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        acc = addTerms(acc, _mm256_maskload_epi32(&noise[b], mask), b);
    }
    alignas(16) uint64_t sums[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(sums),
                    _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)));
    return sums[0] + sums[1];
}

}  // namespace tovra::gain
#endif
