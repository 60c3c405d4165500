// Mapping between bins and critical bands, and the exported band tables.
//
// BinToBand turns the band-normalised bin powers of the power spectrum into
// one RMS magnitude per band in a common scale (the per-band exponents in
// bandShift are undone), and brings the bins handed to the stable-tone
// detector into one common power scale. BandToBin spreads one value per band
// over the band's bins.
//
// The plain band loops are the reference; the vector loops sum four bins at
// a time and rescale the tonal bins a vector at a time, with the same
// wrapping sums and the same flooring or saturating shifts, and spread band
// values with whole-vector stores.
#include "spectrum/band_mapping.h"

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/cpu_features.h"
#include "fixedpoint/square_root.h"
#include "fixedpoint/table_expand.h"
#include "spectrum/band_layout.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;
using namespace tovra::bands;

namespace {

// A band's root is 65536 * sqrt(mean power) = 2^16 * RMS * 2^-s_b with
// bandShift = fftScale - s_b. Shifting it right by bandShift + 13 at 8 kHz
// gives RMS * 2^(3 - fftScale); one more bit at 16 kHz gives
// RMS * 2^(2 - fftScale).
constexpr int32_t kRootShift8k = 5 + 8;
constexpr int32_t kRootShift16k = 5 + 9;

// A bin power r^2 + i^2 carries 2^-2 s_b; shifting right by 2 bandShift - 6
// leaves |X|^2 * 2^(6 - 2 fftScale) for every bin, whatever its band.
[[nodiscard]] constexpr int16_t commonPowerShift(int16_t bandShift) noexcept {
    return static_cast<int16_t>(2 * static_cast<int32_t>(bandShift) - 6);
}
static_assert(commonPowerShift(3) == 0 && commonPowerShift(-20) == -46);
static_assert(commonPowerShift(16386) == 32766 && commonPowerShift(16387) == -32768);

constexpr int32_t kTonalEndBin = kTonalFirstBin + kTonalBinCount;  // exclusive
constexpr int32_t kFirstTonalBand = bandOf(kTonalFirstBin);         // 7
constexpr int32_t kLastTonalBand = bandOf(kTonalEndBin - 1);        // 20

// The tonal bins of band b: [first, end).
[[nodiscard]] constexpr int32_t tonalFirst(int32_t b) noexcept {
    return kEdges[b] > kTonalFirstBin ? kEdges[b] : kTonalFirstBin;
}
[[nodiscard]] constexpr int32_t tonalEnd(int32_t b) noexcept {
    return kEdges[b + 1] < kTonalEndBin ? kEdges[b + 1] : kTonalEndBin;
}
// Every tonal stretch is one bin pair or a whole number of four-bin vectors,
// which the vector loops rely on.
[[nodiscard]] constexpr bool tonalStretchesArePairs() noexcept {
    for (int32_t b = kFirstTonalBand; b <= kLastTonalBand; ++b) {
        const int32_t w = tonalEnd(b) - tonalFirst(b);
        if (w != 2 && w % 4 != 0) return false;
    }
    return true;
}
static_assert(tonalStretchesArePairs());
static_assert(tonalEnd(kLastTonalBand) - tonalFirst(kLastTonalBand) == 4);

// Magnitude of band b from its mean scaled power: the Q16 root of the mean,
// saturated at 2^31 - 1 from a mean of 2^30 on; the count is kept to 16 bits,
// a negative one shifts left saturating; at least 1.
[[nodiscard]] inline int32_t magnitudeOf(int32_t mean, int16_t bandShift,
                                         int32_t rootShift) noexcept {
    const auto count = static_cast<int16_t>(bandShift + rootShift);
    const int32_t magnitude = lShr(sqrtLut(mean), count);
    return magnitude < 1 ? 1 : magnitude;
}

// Mean of a band's powers from bins [start, end), each floored on its own.
// Each term is at most (2^31 - 1) / width, so for powers from Calc_Pow the
// 32-bit sum cannot wrap; other inputs wrap.
[[nodiscard]] inline int32_t bandMeanScalar(const int32_t *binPower, int32_t start, int32_t end,
                                            int32_t widthLog2) noexcept {
    int32_t sum = 0;
    for (int32_t k = start; k < end; ++k) sum = addWrap32(sum, shrFloor32(binPower[k], widthLog2));
    return sum;
}

}  // namespace

namespace tovra::spectrum {

void bandMagnitudesPlain(const int32_t *mean, const int16_t *bandShift, int32_t count,
                         int32_t rootShift, int32_t *bandMagnitude) noexcept {
    for (int32_t b = 0; b < count; ++b)
        bandMagnitude[b] = magnitudeOf(mean[b], bandShift[b], rootShift);
}

void binToBandPlain(const int16_t *bandShift, int32_t bandCount, int32_t rootShift,
                    int32_t *binPower, int32_t *bandMagnitude) noexcept {
    for (int32_t b = 0; b < bandCount; ++b) {
        const int32_t mean = bandMeanScalar(binPower, kEdges[b], kEdges[b + 1], kWidthLog2[b]);
        bandMagnitude[b] = magnitudeOf(mean, bandShift[b], rootShift);
    }

    // The tonal bins in the common power scale, each with its own band's
    // exponent: floored by a right shift, saturated by a left one.
    for (int32_t b = kFirstTonalBand; b <= kLastTonalBand; ++b) {
        const int16_t count = commonPowerShift(bandShift[b]);
        for (int32_t k = tonalFirst(b); k < tonalEnd(b); ++k) binPower[k] = lShr(binPower[k], count);
    }
}

void bandToBinPlain(const int16_t *bandValues, int32_t bandCount, int16_t *binValues) noexcept {
    // Bins 0..2 belong to no band.
    for (int32_t k = 0; k < kEdges[0]; ++k) binValues[k] = 0;
    for (int32_t b = 0; b < bandCount; ++b) {
        for (int32_t k = kEdges[b]; k < kEdges[b + 1]; ++k) binValues[k] = bandValues[b];
    }
    // The half-rate bin takes the last band's value.
    binValues[kEdges[bandCount]] = bandValues[bandCount - 1];
}

#if defined(ANR_SIMD_NEON)

namespace {

// The square-root table as bytes for TBL, padded to 64: entry k at bytes 2k, 2k + 1.
struct SqrtBytes {
    uint8_t bytes[64];
};
constexpr SqrtBytes makeSqrtBytes() noexcept {
    SqrtBytes t{};
    for (int32_t k = 0; k < static_cast<int32_t>(kSqrtTable.size()); ++k) {
        t.bytes[2 * k] = static_cast<uint8_t>(kSqrtTable[k] & 0xFF);
        t.bytes[2 * k + 1] = static_cast<uint8_t>(kSqrtTable[k] >> 8);
    }
    return t;
}
constexpr SqrtBytes kSqrtBytes = makeSqrtBytes();
static_assert(sizeof(kSqrtTable) == 50, "the table fits four TBL registers");

// Four magnitudes, as magnitudeOf. The root follows sqrtLut step by step:
// for a mean in [1, 2^30) the norm n is 1..30, the mantissa t = (x << n) >>
// (11 - (n & 1)) has segment k = (t >> 16) - 8 in 0..23, and one TBL fetches
// table entries k and k + 1 as the two halves of each lane (segment start and,
// by difference, slope). Other means take 0 or 2^31 - 1 by mask; their lanes'
// intermediate values are never used (a TBL index out of the table reads 0).
// The count then goes to SQSHL, clamped to [-32, 31]: the root is never
// negative, so a right shift by up to 32 floors (32 gives 0 like every count
// from 31 on), and a left shift by 1..31 saturates exactly as shlSat32, 31
// taking every non-zero root to 2^31 - 1.
[[nodiscard]] inline int32x4_t magnitudes4(int32x4_t mean, int16x4_t bandShift, int16x4_t rootShift,
                                           const uint8x16x4_t &table) noexcept {
    const uint32x4_t x = vreinterpretq_u32_s32(mean);
    const int32x4_t n = vsubq_s32(vreinterpretq_s32_u32(vclzq_u32(x)), vdupq_n_s32(1));
    const uint32x4_t xn = vshlq_u32(x, n);
    const int32x4_t down = vsubq_s32(vandq_s32(n, vdupq_n_s32(1)), vdupq_n_s32(11));
    const uint32x4_t t = vshlq_u32(xn, down);
    // Byte indices 2k, 2k + 1, 2k + 2, 2k + 3 in each lane.
    const uint32x4_t k2 = vshlq_n_u32(vsubq_u32(vshrq_n_u32(t, 16), vdupq_n_u32(8)), 1);
    const uint32x4_t index = vmlaq_n_u32(vdupq_n_u32(0x03020100), k2, 0x01010101);
    const uint32x4_t entries =
        vreinterpretq_u32_u8(vqtbl4q_u8(table, vreinterpretq_u8_u32(index)));
    const uint32x4_t lo = vandq_u32(entries, vdupq_n_u32(0xFFFF));
    const uint32x4_t slope = vsubq_u32(vshrq_n_u32(entries, 16), lo);
    const uint32x4_t y = vmlaq_u32(vshlq_n_u32(lo, 16), vandq_u32(t, vdupq_n_u32(0xFFFF)), slope);
    const int32x4_t half = vnegq_s32(vshrq_n_s32(vsubq_s32(n, vdupq_n_s32(1)), 1));
    uint32x4_t root = vshlq_u32(y, half);
    root = vbslq_u32(vcgtq_s32(mean, vdupq_n_s32(0)), root, vdupq_n_u32(0));
    root = vbslq_u32(vcgeq_s32(mean, vdupq_n_s32(0x40000000)), vdupq_n_u32(kMax32), root);

    // The count to 16 bits, as magnitudeOf keeps it, then negated for SQSHL.
    const int32x4_t count = vmovl_s16(vadd_s16(bandShift, rootShift));
    const int32x4_t left = vmaxq_s32(vminq_s32(vnegq_s32(count), vdupq_n_s32(31)), vdupq_n_s32(-32));
    const int32x4_t magnitude = vqshlq_s32(vreinterpretq_s32_u32(root), left);
    return vmaxq_s32(magnitude, vdupq_n_s32(1));
}

}  // namespace

void bandMagnitudesNeon(const int32_t *mean, const int16_t *bandShift, int32_t count,
                        int32_t rootShift, int32_t *bandMagnitude) noexcept {
    const uint8x16x4_t table = vld1q_u8_x4(kSqrtBytes.bytes);
    const int16x4_t root = vdup_n_s16(static_cast<int16_t>(rootShift));
    int32_t b = 0;
    for (; b + 4 <= count; b += 4)
        vst1q_s32(&bandMagnitude[b],
                  magnitudes4(vld1q_s32(&mean[b]), vld1_s16(&bandShift[b]), root, table));
    for (; b < count; ++b) bandMagnitude[b] = magnitudeOf(mean[b], bandShift[b], rootShift);
}

#endif

#if defined(ANR_SIMD_ANY)

namespace {

#if defined(ANR_SIMD_NEON)

// Sum of a band's powers, each shifted right by Shift, over Vectors vectors
// of four bins: the lane sums and the sum across wrap like the plain sum.
template <int32_t Vectors, int Shift>
[[nodiscard]] inline int32_t bandSum(const int32_t *p) noexcept {
    int32x4_t acc = vshrq_n_s32(vld1q_s32(p), Shift);
    for (int32_t j = 1; j < Vectors; ++j) acc = vaddq_s32(acc, vshrq_n_s32(vld1q_s32(&p[4 * j]), Shift));
    return vaddvq_s32(acc);
}

// The tonal bins of each band by its own count. vshl by a negative count is
// the flooring right shift (counts from 31 on give the sign, like 31 itself);
// vqshl by a positive count is the saturating left shift, and any count from
// 31 on saturates every value but 0 (and takes -1 to -2^31, its clamp).
inline void rescaleTonal(const int16_t *bandShift, int32_t *binPower) noexcept {
    for (int32_t b = kFirstTonalBand; b <= kLastTonalBand; ++b) {
        const int32_t c = commonPowerShift(bandShift[b]);
        const int32x4_t count = vdupq_n_s32(c >= 0 ? (c > 31 ? -31 : -c) : (c < -31 ? 31 : -c));
        const auto rescale = [c, count](int32x4_t v) {
            return c >= 0 ? vshlq_s32(v, count) : vqshlq_s32(v, count);
        };
        const int32_t first = tonalFirst(b), end = tonalEnd(b);
        if (end - first == 2) {
            const int32x4_t v = vcombine_s32(vld1_s32(&binPower[first]), vdup_n_s32(0));
            vst1_s32(&binPower[first], vget_low_s32(rescale(v)));
            continue;
        }
        for (int32_t k = first; k < end; k += 4)
            vst1q_s32(&binPower[k], rescale(vld1q_s32(&binPower[k])));
    }
}

// One band value over Bins bins (4 or a multiple of 8).
template <int32_t Bins>
inline void spread(int16_t value, int16_t *bins) noexcept {
    if constexpr (Bins == 4) {
        vst1_s16(bins, vdup_n_s16(value));
    } else {
        const int16x8_t v = vdupq_n_s16(value);
        for (int32_t k = 0; k < Bins; k += 8) vst1q_s16(&bins[k], v);
    }
}

#elif defined(ANR_SIMD_SSE2)

// Sum of a band's powers, each shifted right by Shift, over Vectors vectors
// of four bins: the lane sums and the sum across wrap like the plain sum.
template <int32_t Vectors, int Shift>
[[nodiscard]] inline int32_t bandSum(const int32_t *p) noexcept {
    const auto *src = reinterpret_cast<const __m128i *>(p);
    __m128i acc = _mm_srai_epi32(_mm_loadu_si128(src), Shift);
    for (int32_t j = 1; j < Vectors; ++j)
        acc = _mm_add_epi32(acc, _mm_srai_epi32(_mm_loadu_si128(src + j), Shift));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
    return _mm_cvtsi128_si32(acc);
}

// x * 2^n per lane for n in 1..31, clamped to int32, as shlSat32: the shift
// is kept where shifting back gives x again, and replaced by the clamp value
// of x's sign elsewhere. A count of 31 keeps only 0 and -1 (to -2^31, its
// clamp), as every count from 31 on does.
[[nodiscard]] inline __m128i shiftLeftSaturating(__m128i x, __m128i n) noexcept {
    const __m128i shifted = _mm_sll_epi32(x, n);
    const __m128i fits = _mm_cmpeq_epi32(_mm_sra_epi32(shifted, n), x);
    const __m128i clamp = _mm_xor_si128(_mm_srai_epi32(x, 31), _mm_set1_epi32(kMax32));
    return _mm_or_si128(_mm_and_si128(fits, shifted), _mm_andnot_si128(fits, clamp));
}

// The tonal bins of each band by its own count; psrad floors and gives the
// sign for counts from 31 on, like shrFloor32.
inline void rescaleTonal(const int16_t *bandShift, int32_t *binPower) noexcept {
    for (int32_t b = kFirstTonalBand; b <= kLastTonalBand; ++b) {
        const int16_t c = commonPowerShift(bandShift[b]);
        const int32_t first = tonalFirst(b), end = tonalEnd(b);
        const auto rescale = [c](__m128i v) {
            return c >= 0 ? _mm_sra_epi32(v, _mm_cvtsi32_si128(c))
                          : shiftLeftSaturating(v, _mm_cvtsi32_si128(c < -31 ? 31 : -c));
        };
        if (end - first == 2) {
            auto *p = reinterpret_cast<__m128i *>(&binPower[first]);
            _mm_storel_epi64(p, rescale(_mm_loadl_epi64(p)));
            continue;
        }
        for (int32_t k = first; k < end; k += 4) {
            auto *p = reinterpret_cast<__m128i *>(&binPower[k]);
            _mm_storeu_si128(p, rescale(_mm_loadu_si128(p)));
        }
    }
}

// One band value over Bins bins (4 or a multiple of 8).
template <int32_t Bins>
inline void spread(int16_t value, int16_t *bins) noexcept {
    const __m128i v = _mm_set1_epi16(value);
    auto *dst = reinterpret_cast<__m128i *>(bins);
    if constexpr (Bins == 4) {
        _mm_storel_epi64(dst, v);
    } else {
        for (int32_t j = 0; j < Bins / 8; ++j) _mm_storeu_si128(dst + j, v);
    }
}

#endif

// Means (NEON and AVX2, whose magnitudes then go several bands at a time) or
// magnitudes of the bands of width group G below bandCount. A band of one bin
// is its own mean, one of two bins the sum of the halves.
template <int G, bool Means>
inline void groupMagnitudes(const int16_t *bandShift, int32_t bandCount, int32_t rootShift,
                            const int32_t *binPower, int32_t *out) noexcept {
    constexpr WidthGroup g = kWidthGroups[G];
    constexpr int shift = exactLog2(g.bins);
    const int32_t end = g.end < bandCount ? g.end : bandCount;
    for (int32_t b = g.first; b < end; ++b) {
        const int32_t *p = &binPower[kEdges[b]];
        int32_t mean;
        if constexpr (g.bins == 1) {
            mean = p[0];
        } else if constexpr (g.bins == 2) {
            mean = addWrap32(p[0] >> 1, p[1] >> 1);
        } else {
            mean = bandSum<g.bins / 4, shift>(p);
        }
        if constexpr (Means) {
            static_cast<void>(bandShift);
            static_cast<void>(rootShift);
            out[b] = mean;
        } else {
            out[b] = magnitudeOf(mean, bandShift[b], rootShift);
        }
    }
}

// Band values of width group G (below bandCount) over their bins.
template <int G>
inline void groupSpread(const int16_t *bandValues, int32_t bandCount, int16_t *binValues) noexcept {
    constexpr WidthGroup g = kWidthGroups[G];
    const int32_t end = g.end < bandCount ? g.end : bandCount;
    for (int32_t b = g.first; b < end; ++b) {
        int16_t *p = &binValues[kEdges[b]];
        if constexpr (g.bins < 4) {
            for (int32_t k = 0; k < g.bins; ++k) p[k] = bandValues[b];
        } else {
            spread<g.bins>(bandValues[b], p);
        }
    }
}

}  // namespace

#if defined(ANR_SIMD_NEON)
void binToBandVector(const int16_t *bandShift, int32_t bandCount, int32_t rootShift,
                     int32_t *binPower, int32_t *bandMagnitude) noexcept {
    static_assert(kWidthGroups.size() == 6);
    int32_t mean[kMaxBandCount];
    groupMagnitudes<0, true>(bandShift, bandCount, rootShift, binPower, mean);
    groupMagnitudes<1, true>(bandShift, bandCount, rootShift, binPower, mean);
    groupMagnitudes<2, true>(bandShift, bandCount, rootShift, binPower, mean);
    groupMagnitudes<3, true>(bandShift, bandCount, rootShift, binPower, mean);
    groupMagnitudes<4, true>(bandShift, bandCount, rootShift, binPower, mean);
    groupMagnitudes<5, true>(bandShift, bandCount, rootShift, binPower, mean);
    bandMagnitudesNeon(mean, bandShift, bandCount < kMaxBandCount ? bandCount : kMaxBandCount,
                       rootShift, bandMagnitude);
    rescaleTonal(bandShift, binPower);
}
#elif defined(ANR_SIMD_SSE2)
void binToBandSse2(const int16_t *bandShift, int32_t bandCount, int32_t rootShift,
                   int32_t *binPower, int32_t *bandMagnitude) noexcept {
    static_assert(kWidthGroups.size() == 6);
    groupMagnitudes<0, false>(bandShift, bandCount, rootShift, binPower, bandMagnitude);
    groupMagnitudes<1, false>(bandShift, bandCount, rootShift, binPower, bandMagnitude);
    groupMagnitudes<2, false>(bandShift, bandCount, rootShift, binPower, bandMagnitude);
    groupMagnitudes<3, false>(bandShift, bandCount, rootShift, binPower, bandMagnitude);
    groupMagnitudes<4, false>(bandShift, bandCount, rootShift, binPower, bandMagnitude);
    groupMagnitudes<5, false>(bandShift, bandCount, rootShift, binPower, bandMagnitude);
    rescaleTonal(bandShift, binPower);
}

// The SSE2 sums of the narrow bands; on AVX2 those of bands 16 up, eight
// bands at a time at the engine's band counts, the magnitudes eight bands
// at a time and the tonal bins a vector at a time.
void binToBandAvx2(const int16_t *bandShift, int32_t bandCount, int32_t rootShift,
                   int32_t *binPower, int32_t *bandMagnitude) noexcept {
    int32_t mean[kMaxBandCount];
    groupMagnitudes<0, true>(bandShift, bandCount, rootShift, binPower, mean);
    groupMagnitudes<1, true>(bandShift, bandCount, rootShift, binPower, mean);
    groupMagnitudes<2, true>(bandShift, bandCount, rootShift, binPower, mean);
    if (bandCount == kBandCount8k || bandCount == kBandCount16k) {
        wideBandMeansAvx2(binPower, bandCount, mean);
    } else {
        groupMagnitudes<3, true>(bandShift, bandCount, rootShift, binPower, mean);
        groupMagnitudes<4, true>(bandShift, bandCount, rootShift, binPower, mean);
        groupMagnitudes<5, true>(bandShift, bandCount, rootShift, binPower, mean);
    }
    bandMagnitudesAvx2(mean, bandShift, bandCount < kMaxBandCount ? bandCount : kMaxBandCount,
                       rootShift, bandMagnitude);
    rescaleTonalAvx2(bandShift, binPower);
}

}  // namespace tovra::spectrum

// The version for this processor, chosen once by the dynamic linker.
extern "C" {
TOVRA_X86_RESOLVER auto tovra_resolve_spectrum_bin_to_band() -> decltype(&tovra::spectrum::binToBandSse2) {
    return tovra::cpu::hasAvx2() ? tovra::spectrum::binToBandAvx2 : tovra::spectrum::binToBandSse2;
}
}

namespace tovra::spectrum {

void binToBandVector(const int16_t *bandShift, int32_t bandCount, int32_t rootShift,
                     int32_t *binPower, int32_t *bandMagnitude) noexcept
    __attribute__((ifunc("tovra_resolve_spectrum_bin_to_band")));
#endif

void bandToBinVector(const int16_t *bandValues, int32_t bandCount, int16_t *binValues) noexcept {
    for (int32_t k = 0; k < kEdges[0]; ++k) binValues[k] = 0;
    groupSpread<0>(bandValues, bandCount, binValues);
    groupSpread<1>(bandValues, bandCount, binValues);
    groupSpread<2>(bandValues, bandCount, binValues);
    groupSpread<3>(bandValues, bandCount, binValues);
    groupSpread<4>(bandValues, bandCount, binValues);
    groupSpread<5>(bandValues, bandCount, binValues);
    binValues[kEdges[bandCount]] = bandValues[bandCount - 1];
}

#endif

}  // namespace tovra::spectrum

extern "C" {

// The macros expand whole blocks of 8; the remaining entries are listed.
const uint16_t usBarkId_16k[kMaxBandCount + 1] = {
    TOVRA_EXPAND_16(kEdges, 0), TOVRA_EXPAND_8(kEdges, 16),
    kEdges[24], kEdges[25], kEdges[26], kEdges[27], kEdges[28], kEdges[29], kEdges[30]};

const int16_t usBarkCoef_16k[kMaxBandCount] = {
    TOVRA_EXPAND_16(kWidthLog2, 0), TOVRA_EXPAND_8(kWidthLog2, 16),
    kWidthLog2[24], kWidthLog2[25], kWidthLog2[26], kWidthLog2[27], kWidthLog2[28],
    kWidthLog2[29]};

void Tovra_ipcANR_BinToBand(const Tovra_ANR_State *st, int32_t *binPower, uint8_t rateFlag,
                            int32_t *bandMagnitude) {
    const int32_t rootShift = rateFlag == 1 ? kRootShift16k : kRootShift8k;
#if defined(ANR_SIMD_ANY)
    tovra::spectrum::binToBandVector(st->bandShift, st->bandCount, rootShift, binPower,
                                     bandMagnitude);
#else
    tovra::spectrum::binToBandPlain(st->bandShift, st->bandCount, rootShift, binPower,
                                    bandMagnitude);
#endif
}

void Tovra_ipcANR_BandToBin(const int16_t *bandValues, uint8_t rateFlag, int16_t *binValues) {
    const int32_t nb = bandCountFor(rateFlag != 0);
#if defined(ANR_SIMD_ANY)
    tovra::spectrum::bandToBinVector(bandValues, nb, binValues);
#else
    tovra::spectrum::bandToBinPlain(bandValues, nb, binValues);
#endif
}

}  // extern "C"
