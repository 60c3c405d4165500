// SPDX-License-Identifier: BSD-3-Clause
// AVX2 version of the gain rule's per-band steps (x86): compiled for AVX2
// and taken at load time on processors that have it, in place of the plain
// loop (gain/gain_dispatch.cpp). Eight bands at a time with the plain
// loop's integer steps per lane, the same results for every input.
//
// The 32 x 32 products that may leave int32 come from vpmuldq on the even
// and odd lanes (bits 15..46 of the exact product are the low word of the
// floored >> 15); the per-lane shifts of the logarithm and the power of ten
// are vpsllvd and vpsravd; the logarithm's segment is one gather. The root
// of the target factor is taken per band, only for the bands between the
// curve's flat ends, in baseline code.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)
#include <immintrin.h>

#include <array>
#include <cstring>

#include "fixedpoint/decibel.h"
#include "fixedpoint/logarithm.h"
#include "fixedpoint/power_of_ten.h"
#include "gain/gain_kernels.h"
#include "gain/gain_rule_bands.h"
#include "gain/target_factor.h"

namespace tovra::gain {
namespace {

constexpr int32_t kMax16 = 32767;
constexpr int kLanes = 8;

[[nodiscard]] inline __m256i set1(int32_t v) noexcept { return _mm256_set1_epi32(v); }

// low32((a * c) >> 15) per lane from the exact 64-bit products, c the same
// in every lane.
[[nodiscard]] inline __m256i mulShr15(__m256i a, __m256i c) noexcept {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(a, c), 15);
    const __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), c), 17);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

[[nodiscard]] inline __m256i sat16(__m256i v) noexcept {
    return _mm256_min_epi32(_mm256_max_epi32(v, set1(-32768)), set1(kMax16));
}

[[nodiscard]] inline __m256i load16(const int16_t *p) noexcept {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// The low 16 bits of each lane, in lane order.
inline void store16(int16_t *p, __m256i v) noexcept {
    const __m256i packed = _mm256_packus_epi32(_mm256_and_si256(v, set1(0xFFFF)), _mm256_setzero_si256());
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08)));
}

// dB15 of y in [256, 32255]: log2Split per lane, then 4 * ((log2 * 24660) >> 15).
// y < 2^24 converts to float exactly, so the exponent field is
// floor(log2 y) + 127 and the leading-zero count 158 minus it.
[[nodiscard]] inline __m256i db15Lanes(__m256i y) noexcept {
    const __m256i field = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(y)), 23);
    const __m256i lz = _mm256_sub_epi32(set1(158), field);
    const __m256i xn = _mm256_sllv_epi32(y, _mm256_sub_epi32(lz, set1(1)));
    const __m256i idx = _mm256_sub_epi32(_mm256_srli_epi32(xn, 25), set1(32));
    const __m256i entry = _mm256_i32gather_epi32(fx::kLog2Tab.data(), idx, 4);
    // High half L[i], low half L[i] - L[i+1] as int16: the rise is its negation.
    const __m256i start = _mm256_srai_epi32(entry, 16);
    const __m256i rise =
        _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_srai_epi32(_mm256_slli_epi32(entry, 16), 16));
    const __m256i a = _mm256_and_si256(_mm256_srli_epi32(xn, 10), set1(0x7FFF));
    const __m256i fraction = _mm256_add_epi32(start, _mm256_srai_epi32(_mm256_mullo_epi32(rise, a), 15));
    const __m256i log2 = _mm256_add_epi32(_mm256_slli_epi32(_mm256_sub_epi32(set1(31), lz), 15), fraction);
    return _mm256_slli_epi32(mulShr15(log2, set1(fx::kTenLog10Of2Q13)), 2);
}

// amplitudeOf per lane: 32767 from 0 dB up, otherwise exp10Q31's steps on
// the Q26 exponent and the upper half of the Q31 result.
[[nodiscard]] inline __m256i amplitudeLanes(__m256i g) noexcept {
    // |g / 20| < 2^20, so the shift by 11 is exact (see amplitudeOf).
    const __m256i x = _mm256_slli_epi32(mulShr15(g, set1(kOneTwentiethQ15)), kDbToExp10Shift);
    const __m256i y = mulShr15(x, set1(fx::kLog2Of10Q13));  // Q24, <= 0 where it counts
    // The saturating y << 2: -2^31 for every y from -2^29 down.
    const __m256i z = _mm256_slli_epi32(_mm256_max_epi32(y, set1(-(1 << 29))), 2);
    const __m256i e = _mm256_srai_epi32(z, 16);  // Q10
    const __m256i f = _mm256_and_si256(e, set1(1023));
    const __m256i w = _mm256_sub_epi32(_mm256_slli_epi32(f, 5), set1(32768));
    const __m256i ww = _mm256_mullo_epi32(w, w);
    const __m256i sq = _mm256_srli_epi32(_mm256_add_epi32(_mm256_slli_epi32(ww, 1), set1(32768)), 16);
    const __m256i p = _mm256_min_epu32(sq, set1(32767));
    const __m256i acc = _mm256_add_epi32(_mm256_mullo_epi32(w, set1(fx::kExp2Coef[1])),
                                         _mm256_mullo_epi32(p, set1(fx::kExp2Coef[0])));
    const __m256i R = _mm256_add_epi32(set1(fx::kExp2Coef[2] * 65536), _mm256_slli_epi32(acc, 1));
    // R >> (-(e >> 10) - 1), a shift by 0..31.
    const __m256i v = _mm256_srav_epi32(R, _mm256_sub_epi32(set1(-1), _mm256_srai_epi32(e, 10)));
    const __m256i raw = _mm256_srai_epi32(v, 16);
    return _mm256_blendv_epi8(set1(kMax16), raw, _mm256_srai_epi32(g, 31));
}

// Bands b..b+7 of snr, factor and gain.
inline void gainRule8(const int16_t *snr, int32_t b, const GainRuleFrame &frame, int16_t *factor,
                      int16_t *gain) noexcept {
    const __m256i s = load16(snr);

    // Power ratio, Q9: p >> 7 capped in the high bands; in the low bands p
    // scaled twice, the saturating doubling, a flooring shift by 8 and sat16
    // (clamping before the doubling loses nothing the shift and sat16 keep).
    const __m256i p = _mm256_mullo_epi32(s, s);
    __m256i q = _mm256_min_epi32(_mm256_srai_epi32(p, 7), set1(kMax16));
    if (b < kLowBands) {
        const __m256i w = set1(frame.lowBandScale);
        const __m256i scaled = mulShr15(mulShr15(p, w), w);
        const __m256i clamped =
            _mm256_min_epi32(_mm256_max_epi32(scaled, set1(-(1 << 30))), set1((1 << 30) - 1));
        const __m256i low = sat16(_mm256_srai_epi32(_mm256_slli_epi32(clamped, 1), 8));
        const __m256i lane = _mm256_add_epi32(set1(b), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        q = _mm256_blendv_epi8(q, low, _mm256_cmpgt_epi32(set1(kLowBands), lane));
    }
    // y = q - 512 from q = 768 on, 256 below.
    const __m256i y = _mm256_max_epi32(_mm256_sub_epi32(q, set1(512)), set1(256));

    __m256i g = _mm256_add_epi32(_mm256_sub_epi32(db15Lanes(y), set1(kDb15Of256)), set1(frame.gainFloor));
    g = _mm256_sub_epi32(
        g, _mm256_mullo_epi32(set1(frame.slope),
                              _mm256_load_si256(reinterpret_cast<const __m256i *>(&kTiltWeight[b]))));
    const __m256i raw = amplitudeLanes(g);

    // Target factor: the flat ends per lane, the root for lanes between.
    __m256i target = _mm256_blendv_epi8(set1(32768 - kFactorHigh), set1(32768 - kFactorLow),
                                        _mm256_cmpgt_epi32(set1(kSlowEndSnr + 1), s));
    const __m256i between =
        _mm256_and_si256(_mm256_cmpgt_epi32(s, set1(kSlowEndSnr)), _mm256_cmpgt_epi32(set1(kFastEndSnr), s));
    if (!_mm256_testz_si256(between, between)) {
        alignas(32) int32_t t[kLanes];
        _mm256_store_si256(reinterpret_cast<__m256i *>(t), target);
        for (int i = 0; i < kLanes; ++i)
            if (snr[i] > kSlowEndSnr && snr[i] < kFastEndSnr) t[i] = targetFactorRoot(snr[i]);
        target = _mm256_load_si256(reinterpret_cast<const __m256i *>(t));
    }

    // Factor memory: a lower target at once, else 0.33 target + 0.67 old.
    const __m256i old = load16(factor);
    const __m256i mixed =
        sat16(_mm256_add_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(target, set1(kNewFactorWeight)), 15),
                               _mm256_srai_epi32(_mm256_mullo_epi32(old, set1(kOldFactorWeight)), 15)));
    const __m256i f = _mm256_blendv_epi8(mixed, target, _mm256_cmpgt_epi32(old, target));
    store16(factor, f);

    if (frame.firstFrame) {
        store16(gain, raw);
        return;
    }
    // f prev + (32767 - f) raw, each product floored: (32767 - f) raw < 2^31.
    const __m256i prev = load16(gain);
    const __m256i a = _mm256_srai_epi32(_mm256_mullo_epi32(f, prev), 15);
    const __m256i c = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(set1(kMax16), f), raw), 15);
    store16(gain, sat16(_mm256_add_epi32(a, c)));
}

}  // namespace

void gainRuleBandsAvx2(const int16_t *snr, int32_t n, const GainRuleFrame &frame, int16_t *factor,
                       int16_t *gain) noexcept {
    int32_t b = 0;
    for (; b + kLanes <= n; b += kLanes) gainRule8(snr + b, b, frame, factor + b, gain + b);
    if (b == n) return;
    // The last bands through copies padded to eight (n <= 32 keeps the tilt
    // weights in range; an SNR of 0 takes no root).
    const auto rest = static_cast<size_t>(n - b);
    int16_t s8[kLanes] = {}, f8[kLanes] = {}, g8[kLanes] = {};
    std::memcpy(s8, snr + b, rest * sizeof(int16_t));
    std::memcpy(f8, factor + b, rest * sizeof(int16_t));
    std::memcpy(g8, gain + b, rest * sizeof(int16_t));
    gainRule8(s8, b, frame, f8, g8);
    std::memcpy(factor + b, f8, rest * sizeof(int16_t));
    std::memcpy(gain + b, g8, rest * sizeof(int16_t));
}

}  // namespace tovra::gain
#endif
