// SPDX-License-Identifier: BSD-3-Clause
// AVX2 version of the gain rule's per-band steps (x86): compiled for AVX2
// and taken at load time on processors that have it, in place of the plain
// loop (gain/gain_dispatch.cpp). Eight bands at a time with the plain
// loop's integer steps per lane, the same results for every input.
//
// The 32 x 32 products that may leave int32 come from vpmuldq on the even
// and odd lanes (bits 15..46 of the exact product are the low word of the
// floored >> 15); the per-lane shifts of the power of ten and the root are
// vpsravd and vpsrlvd; the logarithm's segment is one gather, and so is the
// segment of the target factor's square root, which every lane takes.
//
// The constants are rows of a table read as memory operands through a
// pointer the compiler cannot see through: sixteen registers do not hold
// them beside the working values, and the compiler otherwise builds each one
// again in every group of bands (three instructions where a memory operand
// costs none).
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)
#include <immintrin.h>

#include <array>
#include <cstring>

#include "fixedpoint/decibel.h"
#include "fixedpoint/logarithm.h"
#include "fixedpoint/power_of_ten.h"
#include "fixedpoint/square_root.h"
#include "gain/gain_kernels.h"
#include "gain/gain_rule_bands.h"
#include "gain/target_factor.h"

namespace tovra::gain {
namespace {

constexpr int kLanes = 8;

// One 32-bit value in all eight lanes.
struct alignas(32) Row {
    int32_t v[kLanes];
};
constexpr Row row(int32_t x) noexcept { return {{x, x, x, x, x, x, x, x}}; }

// The logarithm's segments: L[i] in the high half, the rise L[i+1] - L[i]
// in the low half.
alignas(32) constexpr std::array<uint32_t, 32> kLog2Segments = [] {
    std::array<uint32_t, 32> t{};
    for (size_t i = 0; i < 32; ++i)
        t[i] = (static_cast<uint32_t>(fx::kLog2Points[i]) << 16) |
               static_cast<uint32_t>(fx::kLog2Points[i + 1] - fx::kLog2Points[i]);
    return t;
}();

struct Rows {
    Row max16 = row(kMax16), min16 = row(-32768), lanes = {{0, 1, 2, 3, 4, 5, 6, 7}},
        lowBands = row(kLowBands), lowClampLo = row(-(1 << 30)), lowClampHi = row((1 << 30) - 1);
    Row minus512 = row(-512), maxY = row(kMax16 - 512), minY = row(256);
    Row segment = row(31), position = row(0x7FFF), low16 = row(0xFFFF), tenLog = row(fx::kTenLog10Of2Q13),
        perExponent = row(4 * fx::kTenLog10Of2Q13);
    Row oneTwentieth = row(kOneTwentiethQ15), log2Of10 = row(fx::kLog2Of10Q13), zFloor = row(-(1 << 29)),
        wBits = row(1023 << 5), wOffset = row(-32768), squareRound = row(1 << 14),
        coef1 = row(2 * fx::kExp2Coef[1]), coef0 = row(2 * fx::kExp2Coef[0]),
        coef2 = row(fx::kExp2Coef[2] * 65536), rawShift = row(15);
    Row slowEnd = row(kSlowEndSnr), fastEnd = row(kFastEndSnr), highSnr = row(1023), mantissaShift = row(11),
        firstSegment = row(8), rootShift = row(15), clampLo = row(kFactorKnee + kFactorLow),
        clampHi = row(kFactorKnee + kFactorHigh), targetBase = row(32768 + kFactorKnee),
        newWeight = row(kNewFactorWeight), oldWeight = row(kOldFactorWeight);
};
constexpr Rows kRows{};

[[nodiscard]] inline __m256i at(const Row &r) noexcept {
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(r.v));
}

// The frame's values, in registers.
struct Frame {
    const Rows &c;
    __m256i offset;  // gainFloor - dB15(256) - 127 * 4 * 24660 (the float exponent's bias)
    __m256i slope;
    __m256i lowScale;
    bool firstFrame;
};

// low32((a * c) >> 15) per lane from the exact 64-bit products, c the same
// in every lane.
[[nodiscard]] inline __m256i mulShr15(__m256i a, __m256i c) noexcept {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(a, c), 15);
    const __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), c), 17);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

[[nodiscard]] inline __m256i load16(const int16_t *p) noexcept {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// Each lane saturated to int16, in lane order.
inline void store16(int16_t *p, __m256i v) noexcept {
    const __m256i packed = _mm256_packs_epi32(v, v);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08)));
}

// dB15 of y in [256, 32255] less dB15(256), plus the frame's floor. y < 2^24
// converts to float exactly: the exponent field is floor(log2 y) + 127, and
// the mantissa's bits 18..22 and 3..17 are bits 25..29 (the segment) and
// 10..24 (the position) of y normalised to [2^30, 2^31). With the log2 as
// e * 32768 + fraction, (log2 * 24660) >> 15 is e * 24660 + ((fraction *
// 24660) >> 15), each product within int32.
[[nodiscard]] inline __m256i levelLanes(__m256i y, const Frame &fr) noexcept {
    const Rows &c = fr.c;
    const __m256i bits = _mm256_castps_si256(_mm256_cvtepi32_ps(y));
    const __m256i field = _mm256_srli_epi32(bits, 23);
    const __m256i i = _mm256_and_si256(_mm256_srli_epi32(bits, 18), at(c.segment));
    const __m256i a = _mm256_and_si256(_mm256_srli_epi32(bits, 3), at(c.position));
    const __m256i entry =
        _mm256_i32gather_epi32(reinterpret_cast<const int *>(kLog2Segments.data()), i, 4);
    const __m256i rise = _mm256_and_si256(entry, at(c.low16));
    const __m256i fraction = _mm256_add_epi32(_mm256_srli_epi32(entry, 16),
                                              _mm256_srai_epi32(_mm256_mullo_epi32(rise, a), 15));
    const __m256i fractionDb = _mm256_srai_epi32(_mm256_mullo_epi32(fraction, at(c.tenLog)), 15);
    return _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(field, at(c.perExponent)), fr.offset),
                            _mm256_slli_epi32(fractionDb, 2));
}

// amplitudeOf per lane: 32767 from 0 dB up, otherwise exp10Q31's steps on
// the Q26 exponent and the upper half of the Q31 result. The rounded square
// (2 w^2 + 2^15) >> 16 is (w^2 + 2^14) >> 15; the polynomial's doubling goes
// into its coefficients (every step wraps as the plain one does); R >> (s +
// 16) is one shift, any count from 32 on giving 0 for R > 0.
[[nodiscard]] inline __m256i amplitudeLanes(__m256i g, const Rows &c) noexcept {
    // |g / 20| < 2^20, so the shift by 11 is exact (see amplitudeOf).
    const __m256i x = _mm256_slli_epi32(mulShr15(g, at(c.oneTwentieth)), kDbToExp10Shift);
    const __m256i y = mulShr15(x, at(c.log2Of10));  // Q24, <= 0 where it counts
    // The saturating y << 2: -2^31 for every y from -2^29 down.
    const __m256i z = _mm256_slli_epi32(_mm256_max_epi32(y, at(c.zFloor)), 2);
    // w = 32 f - 32768 with f = (z >> 16) & 1023.
    const __m256i w = _mm256_add_epi32(_mm256_and_si256(_mm256_srai_epi32(z, 11), at(c.wBits)), at(c.wOffset));
    const __m256i sq = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(w, w), at(c.squareRound)), 15);
    const __m256i p = _mm256_min_epu32(sq, at(c.max16));
    const __m256i R = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(w, at(c.coef1)), at(c.coef2)),
                                       _mm256_mullo_epi32(p, at(c.coef0)));
    // s + 16 = 15 - (e >> 10) with e = z >> 16.
    const __m256i raw = _mm256_srav_epi32(R, _mm256_sub_epi32(at(c.rawShift), _mm256_srai_epi32(z, 26)));
    return _mm256_blendv_epi8(at(c.max16), raw, _mm256_srai_epi32(g, 31));
}

// targetFactorBySqrt per lane, for every SNR: the flat ends are the root's
// values at 406 and 1285, so s is clamped to [406, 1285] first. There x =
// 256 s lies in [2^16, 2^19): the root's mantissa t is s << 11 below 1024 (a
// norm of 14 or 13) and s << 9 from 1024 on (a norm of 12), and the root
// shifted by 9 more is y >> 15 or y >> 14. One gather of 32 bits at table
// entry k fetches entries k and k + 1 as the two halves of each lane (x86 is
// little-endian; k + 1 <= 24 stays inside the table).
[[nodiscard]] inline __m256i targetFactorLanes(__m256i snr, const Rows &c) noexcept {
    const __m256i s = _mm256_min_epi32(_mm256_max_epi32(snr, at(c.slowEnd)), at(c.fastEnd));
    const __m256i high = _mm256_cmpgt_epi32(s, at(c.highSnr));  // -1 or 0
    const __m256i t = _mm256_sllv_epi32(s, _mm256_add_epi32(at(c.mantissaShift), _mm256_add_epi32(high, high)));
    const __m256i k = _mm256_sub_epi32(_mm256_srli_epi32(t, 16), at(c.firstSegment));
    const __m256i entries =
        _mm256_i32gather_epi32(reinterpret_cast<const int *>(fx::kSqrtTable.data()), k, 2);
    const __m256i lo = _mm256_and_si256(entries, at(c.low16));
    const __m256i slope = _mm256_sub_epi32(_mm256_srli_epi32(entries, 16), lo);
    const __m256i y = _mm256_add_epi32(_mm256_slli_epi32(entries, 16),
                                       _mm256_mullo_epi32(_mm256_and_si256(t, at(c.low16)), slope));
    const __m256i r = _mm256_srlv_epi32(y, _mm256_add_epi32(at(c.rootShift), high));
    // 32768 - clamp(r - knee, low, high).
    const __m256i d = _mm256_min_epi32(_mm256_max_epi32(r, at(c.clampLo)), at(c.clampHi));
    return _mm256_sub_epi32(at(c.targetBase), d);
}
static_assert(sizeof(fx::kSqrtTable) == 50, "the gather reads entries k, k + 1 <= 24");

// Bands b..b+7 of snr, factor and gain; Low: some of them are below kLowBands.
template <bool Low>
inline void gainRule8(const int16_t *snr, int32_t b, const Frame &fr, int16_t *factor,
                      int16_t *gain) noexcept {
    const Rows &c = fr.c;
    const __m256i s = load16(snr);

    // Power ratio, Q9: p >> 7 capped in the high bands; in the low bands p
    // scaled twice, the saturating doubling, a flooring shift by 8 and sat16
    // (clamping before the doubling loses nothing the shift and sat16 keep).
    // Then y = q - 512 from q = 768 on, 256 below: min(p >> 7, 32767) - 512
    // is min((p >> 7) - 512, 32255).
    const __m256i p = _mm256_mullo_epi32(s, s);
    __m256i y = _mm256_min_epi32(_mm256_add_epi32(_mm256_srai_epi32(p, 7), at(c.minus512)), at(c.maxY));
    if constexpr (Low) {
        const __m256i scaled = mulShr15(mulShr15(p, fr.lowScale), fr.lowScale);
        const __m256i clamped = _mm256_min_epi32(_mm256_max_epi32(scaled, at(c.lowClampLo)), at(c.lowClampHi));
        const __m256i q = _mm256_srai_epi32(_mm256_slli_epi32(clamped, 1), 8);
        const __m256i low = _mm256_add_epi32(
            _mm256_min_epi32(_mm256_max_epi32(q, at(c.min16)), at(c.max16)), at(c.minus512));
        const __m256i lane = _mm256_add_epi32(_mm256_set1_epi32(b), at(c.lanes));
        y = _mm256_blendv_epi8(y, low, _mm256_cmpgt_epi32(at(c.lowBands), lane));
    }
    y = _mm256_max_epi32(y, at(c.minY));

    const __m256i g = _mm256_sub_epi32(
        levelLanes(y, fr),
        _mm256_mullo_epi32(fr.slope, _mm256_load_si256(reinterpret_cast<const __m256i *>(&kTiltWeight[b]))));
    const __m256i raw = amplitudeLanes(g, c);

    // Factor memory: a lower target at once, else 0.33 target + 0.67 old.
    const __m256i target = targetFactorLanes(s, c);
    const __m256i old = load16(factor);
    const __m256i sum = _mm256_add_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(target, at(c.newWeight)), 15),
                                         _mm256_srai_epi32(_mm256_mullo_epi32(old, at(c.oldWeight)), 15));
    const __m256i mixed = _mm256_min_epi32(_mm256_max_epi32(sum, at(c.min16)), at(c.max16));
    const __m256i f = _mm256_blendv_epi8(mixed, target, _mm256_cmpgt_epi32(old, target));
    store16(factor, f);

    if (fr.firstFrame) {
        store16(gain, raw);
        return;
    }
    // f prev + (32767 - f) raw, each product floored: (32767 - f) raw < 2^31;
    // the store saturates.
    const __m256i prev = load16(gain);
    const __m256i a = _mm256_srai_epi32(_mm256_mullo_epi32(f, prev), 15);
    const __m256i rest = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(at(c.max16), f), raw), 15);
    store16(gain, _mm256_add_epi32(a, rest));
}

}  // namespace

void gainRuleBandsAvx2(const int16_t *snr, int32_t n, const GainRuleFrame &frame, int16_t *factor,
                       int16_t *gain) noexcept {
    static_assert(kLowBands <= kLanes, "only the first eight bands are low");
    const Rows *rows = simd::opaque(&kRows);  // the rows stay in memory (see above)
    const Frame fr{*rows, _mm256_set1_epi32(frame.gainFloor - kDb15Of256 - 127 * 4 * fx::kTenLog10Of2Q13),
                   _mm256_set1_epi32(frame.slope), _mm256_set1_epi32(frame.lowBandScale), frame.firstFrame};
    int32_t b = 0;
    if (n >= kLanes) {
        gainRule8<true>(snr, 0, fr, factor, gain);
        for (b = kLanes; b + kLanes <= n; b += kLanes) gainRule8<false>(snr + b, b, fr, factor + b, gain + b);
    }
    if (b == n) return;
    // The last bands through copies padded to eight (n <= 32 keeps the tilt
    // weights in range; an SNR of 0 is as good as any).
    const auto rest = static_cast<size_t>(n - b);
    int16_t s8[kLanes] = {}, f8[kLanes] = {}, g8[kLanes] = {};
    std::memcpy(s8, snr + b, rest * sizeof(int16_t));
    std::memcpy(f8, factor + b, rest * sizeof(int16_t));
    std::memcpy(g8, gain + b, rest * sizeof(int16_t));
    if (b < kLowBands) {
        gainRule8<true>(s8, b, fr, f8, g8);
    } else {
        gainRule8<false>(s8, b, fr, f8, g8);
    }
    std::memcpy(factor + b, f8, rest * sizeof(int16_t));
    std::memcpy(gain + b, g8, rest * sizeof(int16_t));
}

}  // namespace tovra::gain
#endif
