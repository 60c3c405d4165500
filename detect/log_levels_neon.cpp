// SPDX-License-Identifier: BSD-3-Clause
// NEON versions of the stable-tone detector's log spectrum and of the first
// frame detector's band levels, which take the same logarithm, eight
// values per step in 16-bit lanes once normalised, then four (the values
// past the last multiple of four take the plain loop), and of the valley
// search, eight inner bins per step. NEON normalises with CLS and a
// per-lane shift; the eight-value steps look the segments up as byte
// pairs in one 64-byte table lookup (neon::lookup64), the four-value ones
// with neon::lookupSplit32 (one table lookup per half on aarch64, one load
// per lane on 32-bit ARM).
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_NEON)

#include <array>
#include <cstddef>
#include <cstdint>

#include "detect/band_levels.h"
#include "detect/detect_kernels.h"
#include "detect/log_levels.h"
#include "fixedpoint/basic_ops.h"
#include "fixedpoint/decibel.h"

namespace tovra::detect {
namespace {

// The logarithm of four values: exponent and Q15 fraction, valid in the
// lanes of positive values (the others hold some value inside the table).
struct Log2Lanes {
    int32x4_t exponent;
    uint32x4_t fraction;
};

// The halves of the logarithm's segments, L[i] and D[i], as tables of
// their own for the table lookups of aarch64 (neon::lookupSplit32).
alignas(16) constexpr std::array<uint16_t, 32> kLog2Start = [] {
    std::array<uint16_t, 32> t{};
    for (size_t i = 0; i < 32; ++i) t[i] = static_cast<uint16_t>(kLog2Segments[i] >> 16);
    return t;
}();
alignas(16) constexpr std::array<uint16_t, 32> kLog2Rise = [] {
    std::array<uint16_t, 32> t{};
    for (size_t i = 0; i < 32; ++i) t[i] = static_cast<uint16_t>(kLog2Segments[i] & 0xFFFF);
    return t;
}();

[[nodiscard]] inline neon::SplitTable32 log2Tables() noexcept {
    return neon::loadSplitTable32(kLog2Segments.data(), kLog2Start.data(), kLog2Rise.data());
}

[[nodiscard]] inline Log2Lanes log2Neon(int32x4_t x, const neon::SplitTable32 &tables) noexcept {
    const int32x4_t n = vclsq_s32(x);  // x > 0: doublings into [2^30, 2^31)
    const uint32x4_t xn = vreinterpretq_u32_s32(vshlq_s32(x, n));
    // Masked to 0..31 so that the lanes of non-positive values stay inside the table.
    const uint32x4_t i = vandq_u32(vshrq_n_u32(xn, 25), vdupq_n_u32(31));
    const uint32x4_t a = vandq_u32(vshrq_n_u32(xn, 10), vdupq_n_u32(0x7FFF));
    const uint32x4x2_t entry = neon::lookupSplit32(tables, i);
    const uint32x4_t L = entry.val[0];
    const uint32x4_t D = entry.val[1];
    const uint32x4_t fraction = vaddq_u32(L, vshrq_n_u32(vmulq_u32(D, a), 15));  // D a < 2^26
    return {vsubq_s32(vdupq_n_s32(30), n), fraction};
}

// logQ10 of four sums (0 for a sum <= 0).
[[nodiscard]] inline int32x4_t logQ10Neon(int32x4_t x, const neon::SplitTable32 &tables) noexcept {
    const Log2Lanes l = log2Neon(x, tables);
    const int32x4_t q10 = vaddq_s32(vshlq_n_s32(l.exponent, 10),
                                    vreinterpretq_s32_u32(vshrq_n_u32(l.fraction, 5)));
    return vandq_s32(q10, vreinterpretq_s32_u32(vcgtq_s32(x, vdupq_n_s32(0))));
}

// bandLevel of four magnitudes: exponent and fraction 0 for a magnitude <= 0.
[[nodiscard]] inline int32x4_t bandLevelNeon(int32x4_t x, const neon::SplitTable32 &tables) noexcept {
    const Log2Lanes l = log2Neon(x, tables);
    const int32x4_t positive = vreinterpretq_s32_u32(vcgtq_s32(x, vdupq_n_s32(0)));
    const int32x4_t e = vandq_s32(l.exponent, positive);
    const int32x4_t f = vandq_s32(vreinterpretq_s32_u32(l.fraction), positive);
    const int32x4_t c = vdupq_n_s32(fx::kTenLog10Of2Q13);
    return vaddq_s32(vmulq_s32(vsubq_s32(e, vdupq_n_s32(9)), c), vshrq_n_s32(vmulq_s32(f, c), 15));
}

// The low and the high 16-bit halves of eight 32-bit lanes, in order (UZP1, UZP2).
TOVRA_NEON_INLINE uint16x8x2_t halves16(uint32x4_t a, uint32x4_t b) noexcept {
#if defined(__aarch64__)
    return {{vuzp1q_u16(vreinterpretq_u16_u32(a), vreinterpretq_u16_u32(b)),
             vuzp2q_u16(vreinterpretq_u16_u32(a), vreinterpretq_u16_u32(b))}};
#else
    return vuzpq_u16(vreinterpretq_u16_u32(a), vreinterpretq_u16_u32(b));
#endif
}

// The logarithm of eight values in 16-bit lanes once normalised: a value
// <= 0 is taken as 1 (for both users a value <= 0 gives what 1 gives:
// exponent 0, segment 0 at a = 0, L[0] = 0). The normalised value's bits
// 25..29 (the segment i) and 10..24 (a) are narrowed to 16 bits, L[i] and
// D[i] looked up as the two bytes 2i and 2i + 1 of the little-endian 16-bit
// tables (loaded at each step: the lookup needs them in four consecutive
// registers, which the compiler otherwise fills by copies at each step),
// and (D a) >> 15 = floor(2 D a / 2^16) is SQDMULH (D < 2^11, a < 2^15).
// The exponent is 30 - n.
struct Log2Lanes8 {
    uint16x8_t n;
    uint16x8_t fraction;  // Q15, below 32768
};

[[nodiscard]] TOVRA_NEON_INLINE Log2Lanes8 log2Of8(int32x4_t v0, int32x4_t v1) noexcept {
    const int32x4_t one = vdupq_n_s32(1);
    const int32x4_t x0 = vmaxq_s32(v0, one);
    const int32x4_t x1 = vmaxq_s32(v1, one);
    const int32x4_t n0 = vclsq_s32(x0);
    const int32x4_t n1 = vclsq_s32(x1);
    const uint32x4_t xn0 = vreinterpretq_u32_s32(vshlq_s32(x0, n0));
    const uint32x4_t xn1 = vreinterpretq_u32_s32(vshlq_s32(x1, n1));
    const uint16x8_t i = vandq_u16(vshrq_n_u16(halves16(xn0, xn1).val[1], 9), vdupq_n_u16(31));
    const uint8x16_t bytes = vreinterpretq_u8_u16(vmlaq_n_u16(vdupq_n_u16(0x0100), i, 0x0202));
    const int16x8_t a = vreinterpretq_s16_u16(
        vandq_u16(vcombine_u16(vshrn_n_u32(xn0, 10), vshrn_n_u32(xn1, 10)), vdupq_n_u16(0x7FFF)));
    const uint16x8_t L = vreinterpretq_u16_u8(neon::lookup64(neon::load4(reinterpret_cast<const uint8_t *>(kLog2Start.data())), bytes));
    const int16x8_t D = vreinterpretq_s16_u8(neon::lookup64(neon::load4(reinterpret_cast<const uint8_t *>(kLog2Rise.data())), bytes));
    return {halves16(vreinterpretq_u32_s32(n0), vreinterpretq_u32_s32(n1)).val[0],
            vaddq_u16(L, vreinterpretq_u16_s16(vqdmulhq_s16(D, a)))};
}

// logQ10 of eight sums (0 for a sum <= 0): the Q10 result, at most 31743,
// fits 16 bits.
[[nodiscard]] TOVRA_NEON_INLINE int16x8_t logQ10Of8(int32x4_t sum0, int32x4_t sum1) noexcept {
    const Log2Lanes8 l = log2Of8(sum0, sum1);
    const uint16x8_t exponentQ10 = vsubq_u16(vdupq_n_u16(30 << 10), vshlq_n_u16(l.n, 10));
    return vreinterpretq_s16_u16(vsraq_n_u16(exponentQ10, l.fraction, 5));
}

// bandLevel of eight magnitudes: (e - 9) 24660 + (f 24660 >> 15), the
// second product's shift SQDMULH, the first widened as it is taken.
TOVRA_NEON_INLINE void bandLevelsOf8(int32x4_t m0, int32x4_t m1, int32_t *level) noexcept {
    const Log2Lanes8 l = log2Of8(m0, m1);
    const int16x8_t e9 = vsubq_s16(vdupq_n_s16(30 - 9), vreinterpretq_s16_u16(l.n));  // e - 9
    const int16x8_t f = vqdmulhq_n_s16(vreinterpretq_s16_u16(l.fraction), fx::kTenLog10Of2Q13);
    vst1q_s32(level, vaddw_s16(vmull_n_s16(vget_low_s16(e9), fx::kTenLog10Of2Q13), vget_low_s16(f)));
    vst1q_s32(level + 4, vaddw_s16(neon::mullHighN(e9, fx::kTenLog10Of2Q13), vget_high_s16(f)));
}

// Byte j of the result 0xFF where lane j of the 16-bit mask is set, else 0.
[[nodiscard]] inline uint64_t byteMask(uint16x8_t m) noexcept {
    return vget_lane_u64(vreinterpret_u64_u8(vmovn_u16(m)), 0);
}

}  // namespace

void bandLevelsNeon(const int32_t *magnitude, int32_t *level, int32_t count) noexcept {
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) bandLevelsOf8(vld1q_s32(magnitude + k), vld1q_s32(magnitude + k + 4), level + k);
    if (k + 4 <= count) {
        const neon::SplitTable32 tables = log2Tables();
        vst1q_s32(level + k, bandLevelNeon(vld1q_s32(magnitude + k), tables));
        k += 4;
    }
    bandLevelsPlain(magnitude + k, level + k, count - k);
}

void logSpectrumNeon(int32_t *prev, const int32_t *bins, int16_t *logQ10, int32_t count) noexcept {
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const int32x4_t b0 = vld1q_s32(bins + k);
        const int32x4_t b1 = vld1q_s32(bins + k + 4);
        const int32x4_t sum0 = vqaddq_s32(vld1q_s32(prev + k), b0);
        const int32x4_t sum1 = vqaddq_s32(vld1q_s32(prev + k + 4), b1);
        vst1q_s32(prev + k, b0);
        vst1q_s32(prev + k + 4, b1);
        vst1q_s16(logQ10 + k, logQ10Of8(sum0, sum1));
    }
    if (k + 4 <= count) {
        const neon::SplitTable32 tables = log2Tables();
        const int32x4_t b = vld1q_s32(bins + k);
        const int32x4_t sum = vqaddq_s32(vld1q_s32(prev + k), b);
        vst1q_s32(prev + k, b);
        vst1_s16(logQ10 + k, vmovn_s32(logQ10Neon(sum, tables)));  // 0..31743
        k += 4;
    }
    logSpectrumPlain(prev + k, bins + k, logQ10 + k, count - k);
}

int32_t findValleysNeon(const int16_t *logQ10, int32_t count, int16_t *valleys) noexcept {
    int32_t n = 0;
    if (logQ10[0] < logQ10[1]) valleys[n++] = 0;
    // The valleys among bins at .. at + 7 (reading at - 1 .. at + 8) whose
    // lanes' bytes are set in keep.
    const auto step = [&](int32_t at, uint64_t keep) {
        const int16x8_t cur = vld1q_s16(logQ10 + at);
        const uint16x8_t m = vandq_u16(vcltq_s16(cur, vld1q_s16(logQ10 + at - 1)),
                                       vcltq_s16(cur, vld1q_s16(logQ10 + at + 1)));
        // One bit per lane: the lowest of each byte.
        for (uint64_t bits = byteMask(m) & keep; bits != 0; bits &= bits - 1)
            valleys[n++] = static_cast<int16_t>(at + __builtin_ctzll(bits) / 8);
    };
    int32_t i = 1;
    // Each step reads bins i - 1 .. i + 8, so it needs i + 8 <= count - 1.
    for (; i + 9 <= count; i += 8) step(i, 0x0101010101010101u);
    // The last inner bins (fewer than eight) through one more step that ends
    // at bin count - 2, its lanes searched before dropped.
    if (i < count - 1 && count >= 10) {
        const int32_t at = count - 9;
        step(at, 0x0101010101010101u << (8 * (i - at)));
        i = count - 1;
    }
    return valleysFrom(logQ10, count, i, valleys, n);
}

}  // namespace tovra::detect

#endif  // ANR_SIMD_NEON
