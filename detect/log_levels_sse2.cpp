// SPDX-License-Identifier: BSD-3-Clause
// SSE2 versions of the stable-tone detector's log spectrum, of its valley
// search, eight inner bins per step, and of the first frame detector's band
// levels (x86 baseline). SSE2 has neither a count of leading bits nor
// per-lane shifts: it takes floor(log2 x) from the exponent of x converted
// to float, one lower where the conversion rounded up to the next power of
// two (detected by comparing x with that power), and normalises by
// multiplying with 2^(30 - e), an exact product below 2^31 formed with the
// unsigned 32 x 32 -> 64 multiply. The four segments are looked up one lane
// at a time.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)

#include <cstdint>

#include "detect/band_levels.h"
#include "detect/detect_kernels.h"
#include "detect/log_levels.h"
#include "fixedpoint/basic_ops.h"
#include "fixedpoint/decibel.h"

namespace tovra::detect {
namespace {

// a + b per lane, clamped to the int32 range.
[[nodiscard]] inline __m128i addSat32Sse2(__m128i a, __m128i b) noexcept {
    const __m128i s = _mm_add_epi32(a, b);
    // Overflow: a and b of one sign, the wrapped sum of the other.
    const __m128i overflow = _mm_srai_epi32(_mm_andnot_si128(_mm_xor_si128(a, b), _mm_xor_si128(a, s)), 31);
    const __m128i clamp = _mm_xor_si128(_mm_srai_epi32(a, 31), _mm_set1_epi32(0x7FFFFFFF));
    return _mm_or_si128(_mm_and_si128(overflow, clamp), _mm_andnot_si128(overflow, s));
}

// The logarithm of four values: exponent and Q15 fraction, valid in the
// lanes of positive values (the others hold some value inside the table).
struct Log2Lanes {
    __m128i exponent;
    __m128i fraction;
};

[[nodiscard]] inline Log2Lanes log2Sse2(__m128i x) noexcept {
    const __m128i zero = _mm_setzero_si128();
    // Exponent of the float nearest x; one too high where x rounded up to a
    // power of two, which is then above x (2^31 converts back to INT32_MIN).
    const __m128i bits = _mm_castps_si128(_mm_cvtepi32_ps(x));
    const __m128i pow2 = _mm_cvttps_epi32(_mm_castsi128_ps(_mm_and_si128(bits, _mm_set1_epi32(0x7F800000))));
    const __m128i roundedUp = _mm_or_si128(_mm_cmpgt_epi32(pow2, x), _mm_cmplt_epi32(pow2, zero));
    const __m128i e = _mm_add_epi32(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127)), roundedUp);
    // 2^(30 - e) as an integer, through the float with that exponent.
    const __m128i scale = _mm_cvttps_epi32(
        _mm_castsi128_ps(_mm_slli_epi32(_mm_sub_epi32(_mm_set1_epi32(157), e), 23)));
    const __m128i even = _mm_mul_epu32(x, scale);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), _mm_srli_epi64(scale, 32));
    const __m128i xn = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
    // Masked to 0..31 so that the lanes of non-positive values stay inside the table.
    const __m128i i = _mm_and_si128(_mm_srli_epi32(xn, 25), _mm_set1_epi32(31));
    const __m128i a = _mm_and_si128(_mm_srli_epi32(xn, 10), _mm_set1_epi32(0x7FFF));
    const auto seg = [](int index) { return static_cast<int32_t>(kLog2Segments[index]); };
    const __m128i s = _mm_set_epi32(seg(_mm_extract_epi16(i, 6)), seg(_mm_extract_epi16(i, 4)),
                                    seg(_mm_extract_epi16(i, 2)), seg(_mm_cvtsi128_si32(i)));
    const __m128i L = _mm_srli_epi32(s, 16);
    const __m128i D = _mm_and_si128(s, _mm_set1_epi32(0xFFFF));
    // D and a sit in the low halves with zero high halves: the 16-bit
    // multiply-add gives the exact product D a < 2^26.
    return {e, _mm_add_epi32(L, _mm_srli_epi32(_mm_madd_epi16(D, a), 15))};
}

// logQ10 of four sums (0 for a sum <= 0).
[[nodiscard]] inline __m128i logQ10Sse2(__m128i x) noexcept {
    const Log2Lanes l = log2Sse2(x);
    const __m128i q10 = _mm_add_epi32(_mm_slli_epi32(l.exponent, 10), _mm_srli_epi32(l.fraction, 5));
    return _mm_and_si128(q10, _mm_cmpgt_epi32(x, _mm_setzero_si128()));
}

// bandLevel of four magnitudes: exponent and fraction 0 for a magnitude <= 0.
// Both products by 16-bit multiply-adds: e - 9 (-9..21) and the fraction
// (< 2^15) are exact in the low halves, and the constant's high halves are 0.
[[nodiscard]] inline __m128i bandLevelSse2(__m128i x) noexcept {
    const Log2Lanes l = log2Sse2(x);
    const __m128i positive = _mm_cmpgt_epi32(x, _mm_setzero_si128());
    const __m128i e = _mm_and_si128(l.exponent, positive);
    const __m128i f = _mm_and_si128(l.fraction, positive);
    const __m128i c = _mm_set1_epi32(fx::kTenLog10Of2Q13);
    return _mm_add_epi32(_mm_madd_epi16(_mm_sub_epi32(e, _mm_set1_epi32(9)), c),
                         _mm_srli_epi32(_mm_madd_epi16(f, c), 15));
}

}  // namespace

void bandLevelsSse2(const int32_t *magnitude, int32_t *level, int32_t count) noexcept {
    int32_t k = 0;
    for (; k + 4 <= count; k += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(level + k),
                         bandLevelSse2(_mm_loadu_si128(reinterpret_cast<const __m128i *>(magnitude + k))));
    bandLevelsPlain(magnitude + k, level + k, count - k);
}

void logSpectrumSse2(int32_t *prev, const int32_t *bins, int16_t *logQ10, int32_t count) noexcept {
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bins + k));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bins + k + 4));
        const __m128i s0 = addSat32Sse2(_mm_loadu_si128(reinterpret_cast<const __m128i *>(prev + k)), b0);
        const __m128i s1 = addSat32Sse2(_mm_loadu_si128(reinterpret_cast<const __m128i *>(prev + k + 4)), b1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(prev + k), b0);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(prev + k + 4), b1);
        // 0..31743: the saturating pack is exact.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(logQ10 + k),
                         _mm_packs_epi32(logQ10Sse2(s0), logQ10Sse2(s1)));
    }
    logSpectrumPlain(prev + k, bins + k, logQ10 + k, count - k);
}

int32_t findValleysSse2(const int16_t *logQ10, int32_t count, int16_t *valleys) noexcept {
    int32_t n = 0;
    if (logQ10[0] < logQ10[1]) valleys[n++] = 0;
    // The valleys among bins at .. at + 7 (reading at - 1 .. at + 8) whose
    // lanes are set in keep.
    const auto step = [&](int32_t at, uint32_t keep) {
        const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i *>(logQ10 + at));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i *>(logQ10 + at - 1));
        const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i *>(logQ10 + at + 1));
        const __m128i m = _mm_and_si128(_mm_cmplt_epi16(cur, left), _mm_cmplt_epi16(cur, right));
        // One bit per lane: the masks are 0 or -1, which the pack keeps.
        for (auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(m, m))) & keep; bits != 0;
             bits &= bits - 1)
            valleys[n++] = static_cast<int16_t>(at + __builtin_ctz(bits));
    };
    int32_t i = 1;
    // Each step reads bins i - 1 .. i + 8, so it needs i + 8 <= count - 1.
    for (; i + 9 <= count; i += 8) step(i, 0xFFu);
    // The last inner bins (fewer than eight) through one more step that ends
    // at bin count - 2, its lanes searched before dropped.
    if (i < count - 1 && count >= 10) {
        const int32_t at = count - 9;
        step(at, (0xFFu << (i - at)) & 0xFFu);
        i = count - 1;
    }
    return valleysFrom(logQ10, count, i, valleys, n);
}

}  // namespace tovra::detect

#endif  // ANR_SIMD_X86
