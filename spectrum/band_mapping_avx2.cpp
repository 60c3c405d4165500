// SPDX-License-Identifier: BSD-3-Clause
// AVX2 band magnitudes (x86), eight bands at a time, and the rescaling of
// the tonal bins, each lane by its own band's count: compiled for AVX2 and
// used by the version of BinToBand taken at load time on processors that
// have it (spectrum/analysis_dispatch.cpp); and BandToBin at the engine's
// band counts, eight bins at a time by byte shuffles of the band values.
// Same results as the plain loops.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)
#include <immintrin.h>

#include <array>
#include <utility>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/square_root.h"
#include "spectrum/band_layout.h"
#include "spectrum/analysis_kernels.h"
#include "spectrum/band_mapping.h"

using namespace tovra::fx;

namespace {

// Square-root segment k (0..23) as one 32-bit entry: table entry k in the
// low half, entry k + 1 in the high half; three registers of eight.
struct SqrtSegments {
    alignas(32) uint32_t entries[24];
};
constexpr SqrtSegments makeSqrtSegments() noexcept {
    SqrtSegments s{};
    for (int32_t k = 0; k < 24; ++k)
        s.entries[k] = uint32_t{kSqrtTable[k]} | (uint32_t{kSqrtTable[k + 1]} << 16);
    return s;
}
constexpr SqrtSegments kSegments = makeSqrtSegments();

// The magnitudes' and the rescaling's constants, rows of a table read as
// memory operands through a pointer the compiler cannot see through:
// otherwise it builds each one in registers first (three instructions where
// a memory operand costs none), which a call of a few vectors does not repay.
struct alignas(32) Row {
    int32_t v[8];
};
constexpr Row row(int32_t x) noexcept { return {{x, x, x, x, x, x, x, x}}; }
struct Rows {
    Row normBias = row(127 + 30), mantissaShift = row(11), one = row(1), firstSegment = row(8),
        secondTable = row(7), thirdTable = row(15), low16 = row(0xFFFF), saturating = row(0x3FFFFFFF),
        max32 = row(kMax32), maxLeft = row(31);
};
constexpr Rows kRows{};
[[nodiscard]] inline const Rows &rows() noexcept { return *tovra::simd::opaque(&kRows); }
[[nodiscard]] inline __m256i at(const Row &r) noexcept {
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(r.v));
}

// Eight magnitudes, as magnitudeOf. The root follows sqrtLut step by step:
// for a mean in [1, 2^30) the norm n is 1..30 (30 minus the leading bit's
// place, read from the exponent of the conversion to float once the bit
// below the leading one is cleared, so that it cannot round up), the
// mantissa t = (x << n) >> (11 - (n & 1)) has segment k = (t >> 16) - 8 in
// 0..23, and vpermd on the three table registers (by k's low three bits,
// then a blend by k's range) fetches the segment's start and end. Other
// means take 0 or 2^31 - 1 by mask; their lanes' intermediate values are
// never used. The root is never negative, so a non-negative count floors by
// a logical shift (counts from 32 on give 0, as every count from 31 on
// does), and a negative one shifts left by at most 31, saturating to
// 2^31 - 1 where shifting back does not give the root again.
[[nodiscard]] inline __m256i magnitudes8(__m256i mean, __m128i bandShift16, __m128i rootShift16,
                                         const Rows &c) noexcept {
    const auto *table = reinterpret_cast<const __m256i *>(kSegments.entries);
    const __m256i lead = _mm256_andnot_si256(_mm256_srli_epi32(mean, 1), mean);
    const __m256i e = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(lead)), 23);
    const __m256i n = _mm256_sub_epi32(at(c.normBias), e);
    const __m256i xn = _mm256_sllv_epi32(mean, n);
    const __m256i t = _mm256_srlv_epi32(xn, _mm256_sub_epi32(at(c.mantissaShift), _mm256_and_si256(n, at(c.one))));
    const __m256i k = _mm256_sub_epi32(_mm256_srli_epi32(t, 16), at(c.firstSegment));
    __m256i entries = _mm256_permutevar8x32_epi32(_mm256_load_si256(table), k);
    entries = _mm256_blendv_epi8(entries, _mm256_permutevar8x32_epi32(_mm256_load_si256(table + 1), k),
                                 _mm256_cmpgt_epi32(k, at(c.secondTable)));
    entries = _mm256_blendv_epi8(entries, _mm256_permutevar8x32_epi32(_mm256_load_si256(table + 2), k),
                                 _mm256_cmpgt_epi32(k, at(c.thirdTable)));
    const __m256i lo = _mm256_and_si256(entries, at(c.low16));
    const __m256i slope = _mm256_sub_epi32(_mm256_srli_epi32(entries, 16), lo);
    const __m256i y = _mm256_add_epi32(_mm256_slli_epi32(lo, 16),
                                       _mm256_mullo_epi32(_mm256_and_si256(t, at(c.low16)), slope));
    __m256i root = _mm256_srlv_epi32(y, _mm256_srai_epi32(_mm256_sub_epi32(n, at(c.one)), 1));
    root = _mm256_and_si256(root, _mm256_cmpgt_epi32(mean, _mm256_setzero_si256()));
    root = _mm256_blendv_epi8(root, at(c.max32), _mm256_cmpgt_epi32(mean, at(c.saturating)));

    // The count to 16 bits, as magnitudeOf keeps it.
    const __m256i count = _mm256_cvtepi16_epi32(_mm_add_epi16(bandShift16, rootShift16));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i floored = _mm256_srlv_epi32(root, _mm256_max_epi32(count, zero));
    const __m256i left = _mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(zero, count), zero), at(c.maxLeft));
    const __m256i shifted = _mm256_sllv_epi32(floored, left);
    const __m256i fits = _mm256_cmpeq_epi32(_mm256_srav_epi32(shifted, left), floored);
    const __m256i magnitude = _mm256_blendv_epi8(at(c.max32), shifted, fits);
    return _mm256_max_epi32(magnitude, at(c.one));
}

// The tonal bins, 12..75, as eight vectors of eight; for each vector the
// band of each lane's bin, counted from band 7 (vectors 0..2) or band 13
// (vectors 3..7), which index the two registers of counts.
constexpr int32_t kTonalFirstBand = tovra::bands::bandOf(tovra::bands::kTonalFirstBin);
static_assert(tovra::bands::kTonalFirstBin == 12 && tovra::bands::kTonalBinCount == 64);
static_assert(kTonalFirstBand == 7 &&
              tovra::bands::bandOf(tovra::bands::kTonalFirstBin + tovra::bands::kTonalBinCount - 1) == 20);
struct TonalLanes {
    alignas(32) int32_t index[8][8];
};
constexpr TonalLanes makeTonalLanes() noexcept {
    TonalLanes t{};
    for (int32_t j = 0; j < 8; ++j)
        for (int32_t l = 0; l < 8; ++l) {
            const int32_t band = tovra::bands::bandOf(tovra::bands::kTonalFirstBin + 8 * j + l);
            t.index[j][l] = band - (j < 3 ? 7 : 13);
        }
    return t;
}
constexpr TonalLanes kTonalLanes = makeTonalLanes();
[[nodiscard]] constexpr bool tonalLanesHold() noexcept {
    for (int32_t j = 0; j < 8; ++j)
        for (int32_t l = 0; l < 8; ++l)
            if (kTonalLanes.index[j][l] < 0 || kTonalLanes.index[j][l] > 7) return false;
    return true;
}
static_assert(tonalLanesHold(), "each tonal vector's bands lie in one register of counts");

}  // namespace

namespace tovra::spectrum {

namespace {

// Sum of the powers of band B, each shifted right by the log2 of its width
// (8 bins or more), as eight lane sums; every sum wraps like the plain one.
template <int32_t B>
[[nodiscard]] inline __m256i bandTerms(const int32_t *binPower) noexcept {
    constexpr int32_t kBins = tovra::bands::kEdges[B + 1] - tovra::bands::kEdges[B];
    constexpr int kShift = tovra::bands::kWidthLog2[B];
    static_assert(kBins >= 8 && kBins % 8 == 0);
    const auto *p = reinterpret_cast<const __m256i *>(&binPower[tovra::bands::kEdges[B]]);
    __m256i acc = _mm256_srai_epi32(_mm256_loadu_si256(p), kShift);
    for (int32_t j = 1; j < kBins / 8; ++j)
        acc = _mm256_add_epi32(acc, _mm256_srai_epi32(_mm256_loadu_si256(p + j), kShift));
    return acc;
}

// The sums across eight registers, in order: pair sums within each 128-bit
// half, then the halves' sums added.
[[nodiscard]] inline __m256i sumsAcross(__m256i v0, __m256i v1, __m256i v2, __m256i v3, __m256i v4,
                                        __m256i v5, __m256i v6, __m256i v7) noexcept {
    const __m256i q0 = _mm256_hadd_epi32(_mm256_hadd_epi32(v0, v1), _mm256_hadd_epi32(v2, v3));
    const __m256i q1 = _mm256_hadd_epi32(_mm256_hadd_epi32(v4, v5), _mm256_hadd_epi32(v6, v7));
    return _mm256_add_epi32(_mm256_permute2x128_si256(q0, q1, 0x20),
                            _mm256_permute2x128_si256(q0, q1, 0x31));
}

}  // namespace

void wideBandMeansAvx2(const int32_t *binPower, int32_t bandCount, int32_t *mean) noexcept {
    static_assert(tovra::bands::kBandCount8k == 24 && tovra::bands::kBandCount16k == 30);
    static_assert(tovra::bands::kWidthGroups[3].first == 16);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(&mean[16]),
                        sumsAcross(bandTerms<16>(binPower), bandTerms<17>(binPower),
                                   bandTerms<18>(binPower), bandTerms<19>(binPower),
                                   bandTerms<20>(binPower), bandTerms<21>(binPower),
                                   bandTerms<22>(binPower), bandTerms<23>(binPower)));
    if (bandCount == tovra::bands::kBandCount16k) {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i m = sumsAcross(bandTerms<24>(binPower), bandTerms<25>(binPower),
                                     bandTerms<26>(binPower), bandTerms<27>(binPower),
                                     bandTerms<28>(binPower), bandTerms<29>(binPower), zero, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(&mean[24]), _mm256_castsi256_si128(m));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(&mean[28]), _mm256_extracti128_si256(m, 1));
    }
}

void rescaleTonalAvx2(const int16_t *bandShift, int32_t *binPower) noexcept {
    // The common power counts 2 bandShift - 6, kept to 16 bits, of bands
    // 7..14 and 13..20.
    const auto counts = [bandShift](int32_t first) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&bandShift[first]));
        return _mm256_cvtepi16_epi32(_mm_sub_epi16(_mm_add_epi16(s, s), _mm_set1_epi16(6)));
    };
    // The right and the left shift of each band, found once: a non-negative
    // count floors (psrad gives the sign from 32 on, as the clamped shift
    // does); a negative one shifts left by at most 31.
    const __m256i zero = _mm256_setzero_si256();
    const Rows &k = rows();
    const auto right = [zero](__m256i c) { return _mm256_max_epi32(c, zero); };
    const auto left = [zero, &k](__m256i c) {
        return _mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(zero, c), zero), at(k.maxLeft));
    };
    const __m256i low = counts(7), high = counts(13);
    const __m256i rightLow = right(low), rightHigh = right(high), leftLow = left(low), leftHigh = left(high);
    for (int32_t j = 0; j < 8; ++j) {
        const __m256i index =
            _mm256_load_si256(reinterpret_cast<const __m256i *>(kTonalLanes.index[j]));
        const __m256i rc = _mm256_permutevar8x32_epi32(j < 3 ? rightLow : rightHigh, index);
        const __m256i l = _mm256_permutevar8x32_epi32(j < 3 ? leftLow : leftHigh, index);
        auto *p = reinterpret_cast<__m256i *>(&binPower[tovra::bands::kTonalFirstBin + 8 * j]);
        const __m256i v = _mm256_loadu_si256(p);
        // The left shift saturates where shifting back does not give the
        // value again; 31 keeps only 0 and -1 (to -2^31, its clamp), as
        // every count from 31 on does.
        const __m256i r = _mm256_srav_epi32(v, rc);
        const __m256i shifted = _mm256_sllv_epi32(r, l);
        const __m256i fits = _mm256_cmpeq_epi32(_mm256_srav_epi32(shifted, l), r);
        const __m256i clamp = _mm256_xor_si256(_mm256_srai_epi32(r, 31), at(k.max32));
        _mm256_storeu_si256(p, _mm256_blendv_epi8(clamp, shifted, fits));
    }
}

void bandMagnitudesAvx2(const int32_t *mean, const int16_t *bandShift, int32_t count,
                        int32_t rootShift, int32_t *bandMagnitude) noexcept {
    const Rows &c = rows();
    const __m128i root = _mm_set1_epi16(static_cast<int16_t>(rootShift));
    const auto eight = [&](int32_t b) {
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&mean[b]));
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&bandShift[b]));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(&bandMagnitude[b]),
                            magnitudes8(m, s, root, c));
    };
    int32_t b = 0;
    for (; b + 8 <= count; b += 8) eight(b);
    if (b < count && count >= 8) {
        // The last eight bands again, overlapping bands already done (which
        // get the same values).
        eight(count - 8);
    } else if (b < count) {
        // The last few bands through a copy, so that nothing is read or
        // written past them.
        alignas(32) int32_t m[8] = {};
        alignas(16) int16_t s[8] = {};
        alignas(32) int32_t out[8];
        for (int32_t j = 0; b + j < count; ++j) {
            m[j] = mean[b + j];
            s[j] = bandShift[b + j];
        }
        _mm256_store_si256(reinterpret_cast<__m256i *>(out),
                           magnitudes8(_mm256_load_si256(reinterpret_cast<const __m256i *>(m)),
                                       _mm_load_si128(reinterpret_cast<const __m128i *>(s)), root, c));
        for (int32_t j = 0; b + j < count; ++j) bandMagnitude[b + j] = out[j];
    }
}

namespace {

// Block J of BandToBin (see SpreadBlocks): a block inside one band is that
// band's value broadcast.
template <int32_t J>
inline void spreadBlock(const int16_t *bandValues, int16_t *binValues) noexcept {
    auto *dst = reinterpret_cast<__m128i *>(&binValues[8 * J]);
    if constexpr (kSpreadBlocks.single[J] >= 0) {
        _mm_storeu_si128(dst, _mm_set1_epi16(bandValues[kSpreadBlocks.single[J]]));
    } else {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&bandValues[kSpreadBlocks.window[J]]));
        const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i *>(kSpreadBlocks.shuffle[J]));
        _mm_storeu_si128(dst, _mm_shuffle_epi8(v, shuffle));
    }
}

// The blocks of bandCount bands, written out (no loop counter, every
// window and shuffle at a fixed place), then the half-rate bin.
template <int32_t BandCount, int32_t... J>
inline void spreadBlocks(const int16_t *bandValues, int16_t *binValues,
                         std::integer_sequence<int32_t, J...>) noexcept {
    (spreadBlock<J>(bandValues, binValues), ...);
    // The half-rate bin takes the last band's value.
    binValues[tovra::bands::kEdges[BandCount]] = bandValues[BandCount - 1];
}

}  // namespace

void bandToBinAvx2(const int16_t *bandValues, int32_t bandCount, int16_t *binValues) noexcept {
    tovra::bands::withBandCount(bandCount, [&](auto count) {
        if constexpr (tovra::bands::kFixedBandCount<decltype(count)>) {
            constexpr int32_t kCount = decltype(count)::value;
            spreadBlocks<kCount>(bandValues, binValues,
                                 std::make_integer_sequence<int32_t, tovra::bands::kEdges[kCount] / 8>{});
        } else {
            bandToBinSse2(bandValues, count, binValues);
        }
    });
}

}  // namespace tovra::spectrum
#endif
