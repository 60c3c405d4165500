// Per-band block-normalised power spectrum. Each critical band is shifted as
// a block so that its largest real or imaginary component takes 15 bits,
// then squared; the shift goes into bandShift so that band mapping can bring
// every band back to one common scale. Weak bands thus keep full resolution
// next to strong ones.
//
// The plain band loop is the reference. The vector loops take the bands in
// groups of one width, square four bins at a time, and (SSE2, which has no
// 32-bit maximum) find the band's shift from the OR of the components'
// magnitudes instead of their maximum: the shift depends only on the peak's
// leading bit, which the OR shares. On NEON bands 0..3 (one bin each) and
// 5..8 (two bins each) go four at a time, a band per lane with its own count,
// which spares the per-band scalar work of these short bands.
#include "spectrum/bin_power.h"

#include <bit>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/cpu_features.h"
#include "spectrum/band_layout.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;
using tovra::bands::kEdges;
using tovra::bands::kWidthGroups;
using tovra::bands::WidthGroup;

namespace {

// A band's peak m with norm n gets s = 16 - n: a peak in [2^30, 2^31) keeps
// 15 bits after shifting right by 16, and a smaller one is shifted by less
// (left by up to 14 for a peak of 1). A silent band gets 16.
[[nodiscard]] constexpr int32_t blockShift(int32_t peak) noexcept { return 16 - norm32(peak); }
static_assert(blockShift(0) == 16 && blockShift(kMax32) == 16 && blockShift(1) == -14);
static_assert(blockShift(16384) == 0 && blockShift(16383) == -1 && blockShift(32768) == 1);

// The same shift from the OR of the band's wrapping magnitudes (|-2^31| is
// 2^31 here, where the peak counts it as 2^31 - 1: both give a norm of 0).
// The OR of non-negative values has the leading bit of their maximum, and the
// norm depends on nothing else.
[[maybe_unused]] [[nodiscard]] constexpr int32_t blockShiftOfBits(uint32_t bits) noexcept {
    if (bits == 0) return 16;
    const int n = std::countl_zero(bits) - 1;
    return n < 0 ? 16 : 16 - n;
}
static_assert(blockShiftOfBits(0) == blockShift(0) && blockShiftOfBits(0x80000000u) == 16);
static_assert(blockShiftOfBits(0x7FFFFFFFu) == blockShift(kMax32));
static_assert(blockShiftOfBits(1) == blockShift(1) && blockShiftOfBits(16384) == blockShift(16384));
static_assert(blockShiftOfBits(16383) == blockShift(16383));
static_assert(blockShiftOfBits(32768 | 5) == blockShift(32768 + 5));

// |x| modulo 2^32: 2^31 for -2^31.
[[maybe_unused]] [[nodiscard]] constexpr uint32_t absWrapU32(int32_t x) noexcept {
    const auto u = static_cast<uint32_t>(x);
    return x < 0 ? 0u - u : u;
}

// Component scaled by 2^-s, reduced to its low 16 bits. For s > 0 the shift
// floors; for s < 0 the band's peak is below 2^(15 + s), so the left shift by
// -s stays below 2^15 and cannot overflow. Either way the result fits int16
// and the reduction never changes it; it is kept because it is the rule.
[[nodiscard]] constexpr int32_t scaledComponent(int32_t x, int32_t s) noexcept {
    return static_cast<int16_t>(scalePow2(x, -s));
}
static_assert(scaledComponent(kMin32, 16) == -32768 && scaledComponent(kMax32, 16) == 32767);
static_assert(scaledComponent(-1, 16) == -1 && scaledComponent(1, -14) == 16384);

// r^2 + i^2 with the squares as unsigned 32-bit values and the sum in 64
// bits, clamped to int32. Only r = i = -32768 reaches the clamp (2^31).
[[nodiscard]] constexpr int32_t binPowerOf(int32_t r, int32_t i) noexcept {
    const uint64_t p =
        static_cast<uint64_t>(static_cast<uint32_t>(r * r)) + static_cast<uint32_t>(i * i);
    return p > static_cast<uint64_t>(kMax32) ? kMax32 : static_cast<int32_t>(p);
}
static_assert(binPowerOf(-32768, -32768) == kMax32 && binPowerOf(-32768, 0) == 1073741824);
static_assert(binPowerOf(32767, 32767) == 2147352578);

// One-bin band (bands 0..4): the same steps for a single bin.
[[maybe_unused]] inline int32_t singleBinPower(const int32_t *bin, int16_t fftScale,
                                               int16_t *bandShift, int32_t *power) noexcept {
    const int32_t s = blockShiftOfBits(absWrapU32(bin[0]) | absWrapU32(bin[1]));
    *bandShift = static_cast<int16_t>(fftScale - s);
    *power = binPowerOf(scaledComponent(bin[0], s), scaledComponent(bin[1], s));
    return s;
}

}  // namespace

namespace tovra::spectrum {

void binPowerPlain(const int32_t *spectrum, int16_t fftScale, int32_t bandCount,
                   int16_t *bandShift, int32_t *binPower) noexcept {
    for (int32_t b = 0; b < bandCount; ++b) {
        const int32_t start = kEdges[b], end = kEdges[b + 1];

        // Peak over both components; |-2^31| counts as 2^31 - 1.
        int32_t peak = 0;
        for (int32_t k = start; k < end; ++k) {
            const int32_t re = absSat32(spectrum[2 * k]);
            const int32_t im = absSat32(spectrum[2 * k + 1]);
            peak = re > peak ? re : peak;
            peak = im > peak ? im : peak;
        }
        const int32_t s = blockShift(peak);

        // Exponent of the band relative to the transform, kept to 16 bits.
        bandShift[b] = static_cast<int16_t>(fftScale - s);

        for (int32_t k = start; k < end; ++k) {
            const int32_t r = scaledComponent(spectrum[2 * k], s);
            const int32_t i = scaledComponent(spectrum[2 * k + 1], s);
            binPower[k] = binPowerOf(r, i);
        }
    }
}

#if defined(ANR_SIMD_ANY)

namespace {

#if defined(ANR_SIMD_NEON)

// One band of 2 * Pairs bins. vqabs saturates like absSat32, so the maximum
// is the plain peak itself. vshl by -s is the left shift for s < 0 and the
// flooring right shift for s > 0; vmovn keeps the low 16 bits. r^2 + i^2 is
// formed modulo 2^32, which is exact as an unsigned value (at most 2^31), and
// the unsigned minimum applies the clamp.
template <int32_t Pairs>
inline void bandPowers(const int32_t *bins, int16_t fftScale, int16_t *bandShift,
                       int32_t *power) noexcept {
    uint32x4_t peak = vreinterpretq_u32_s32(vqabsq_s32(vld1q_s32(bins)));
    for (int32_t j = 1; j < Pairs; ++j)
        peak = vmaxq_u32(peak, vreinterpretq_u32_s32(vqabsq_s32(vld1q_s32(&bins[4 * j]))));
    const int32_t s = blockShift(static_cast<int32_t>(vmaxvq_u32(peak)));
    *bandShift = static_cast<int16_t>(fftScale - s);

    const int32x4_t count = vdupq_n_s32(-s);
    const uint32x4_t clamp = vdupq_n_u32(static_cast<uint32_t>(kMax32));
    if constexpr (Pairs == 1) {
        const int32x2x2_t v = vld2_s32(bins);  // re, im of two bins
        const int16x4_t ri = vmovn_s32(vshlq_s32(vcombine_s32(v.val[0], v.val[1]), count));
        const uint32x4_t sq = vreinterpretq_u32_s32(vmull_s16(ri, ri));
        const uint32x2_t p =
            vmin_u32(vadd_u32(vget_low_u32(sq), vget_high_u32(sq)), vget_low_u32(clamp));
        vst1_s32(power, vreinterpret_s32_u32(p));
    } else {
        for (int32_t j = 0; j < Pairs; j += 2) {
            const int32x4x2_t v = vld2q_s32(&bins[4 * j]);  // re, im of four bins
            const int16x4_t r = vmovn_s32(vshlq_s32(v.val[0], count));
            const int16x4_t i = vmovn_s32(vshlq_s32(v.val[1], count));
            const uint32x4_t p = vreinterpretq_u32_s32(vmlal_s16(vmull_s16(r, r), i, i));
            vst1q_s32(&power[2 * j], vreinterpretq_s32_u32(vminq_u32(p, clamp)));
        }
    }
}

// Bands 0..3, one bin each, a band per lane: the peak of each bin's two
// components, its norm from CLS (0 for a silent bin, whose shift is 16, as
// for any peak from 2^30 on), then the shift, the squares and the clamp of
// bandPowers with a count per lane.
inline void singleBinPowers4(const int32_t *bins, int16_t fftScale, int16_t *bandShift,
                             int32_t *power) noexcept {
    const int32x4x2_t v = vld2q_s32(bins);  // re, im of four bins
    const int32x4_t peak = vmaxq_s32(vqabsq_s32(v.val[0]), vqabsq_s32(v.val[1]));
    const int32x4_t norm =
        vandq_s32(vclsq_s32(peak), vreinterpretq_s32_u32(vtstq_s32(peak, peak)));
    const int32x4_t s = vsubq_s32(vdupq_n_s32(16), norm);
    vst1_s16(bandShift, vmovn_s32(vsubq_s32(vdupq_n_s32(fftScale), s)));
    const int32x4_t count = vnegq_s32(s);
    const int16x4_t r = vmovn_s32(vshlq_s32(v.val[0], count));
    const int16x4_t i = vmovn_s32(vshlq_s32(v.val[1], count));
    const uint32x4_t p = vreinterpretq_u32_s32(vmlal_s16(vmull_s16(r, r), i, i));
    vst1q_s32(power, vreinterpretq_s32_u32(vminq_u32(p, vdupq_n_u32(static_cast<uint32_t>(kMax32)))));
}

// Bands 5..8, two bins each, a band per lane: the peaks of bins 8..15 as in
// singleBinPowers4, the maximum of each pair of neighbours (SMAXP), and each
// band's count spread over its two bins.
inline void pairBinPowers4(const int32_t *bins, int16_t fftScale, int16_t *bandShift,
                           int32_t *power) noexcept {
    const int32x4x2_t a = vld2q_s32(bins);      // re, im of bins 8..11
    const int32x4x2_t b = vld2q_s32(bins + 8);  // re, im of bins 12..15
    const int32x4_t peak = vpmaxq_s32(vmaxq_s32(vqabsq_s32(a.val[0]), vqabsq_s32(a.val[1])),
                                      vmaxq_s32(vqabsq_s32(b.val[0]), vqabsq_s32(b.val[1])));
    const int32x4_t norm =
        vandq_s32(vclsq_s32(peak), vreinterpretq_s32_u32(vtstq_s32(peak, peak)));
    const int32x4_t s = vsubq_s32(vdupq_n_s32(16), norm);
    vst1_s16(bandShift, vmovn_s32(vsubq_s32(vdupq_n_s32(fftScale), s)));
    const int32x4_t count = vnegq_s32(s);
    const int32x4_t countA = vzip1q_s32(count, count), countB = vzip2q_s32(count, count);
    const uint32x4_t clamp = vdupq_n_u32(static_cast<uint32_t>(kMax32));
    const int16x4_t ra = vmovn_s32(vshlq_s32(a.val[0], countA));
    const int16x4_t ia = vmovn_s32(vshlq_s32(a.val[1], countA));
    const int16x4_t rb = vmovn_s32(vshlq_s32(b.val[0], countB));
    const int16x4_t ib = vmovn_s32(vshlq_s32(b.val[1], countB));
    const uint32x4_t pa = vreinterpretq_u32_s32(vmlal_s16(vmull_s16(ra, ra), ia, ia));
    const uint32x4_t pb = vreinterpretq_u32_s32(vmlal_s16(vmull_s16(rb, rb), ib, ib));
    vst1q_s32(power, vreinterpretq_s32_u32(vminq_u32(pa, clamp)));
    vst1q_s32(power + 4, vreinterpretq_s32_u32(vminq_u32(pb, clamp)));
}

#elif defined(ANR_SIMD_SSE2)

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

#endif

// The bands of width group G that lie below bandCount.
template <int G>
inline void groupPowers(const int32_t *spectrum, int16_t fftScale, int32_t bandCount,
                        int16_t *bandShift, int32_t *binPower) noexcept {
    constexpr WidthGroup g = kWidthGroups[G];
    const int32_t end = g.end < bandCount ? g.end : bandCount;
    int32_t b = g.first;
#if defined(ANR_SIMD_NEON)
    if constexpr (g.bins == 1) {
        static_assert(g.first == 0 && g.end >= 4 && kEdges[4] - kEdges[0] == 4);
        if (end >= 4) {
            singleBinPowers4(&spectrum[2 * kEdges[0]], fftScale, bandShift, &binPower[kEdges[0]]);
            b = 4;
        }
    } else if constexpr (g.bins == 2) {
        static_assert(g.first == 5 && g.end >= 9 && kEdges[9] - kEdges[5] == 8);
        if (end >= 9) {
            pairBinPowers4(&spectrum[2 * kEdges[5]], fftScale, &bandShift[5], &binPower[kEdges[5]]);
            b = 9;
        }
    }
#endif
    for (; b < end; ++b) {
        const int32_t k = kEdges[b];
        if constexpr (g.bins == 1) {
            singleBinPower(&spectrum[2 * k], fftScale, &bandShift[b], &binPower[k]);
        } else {
            bandPowers<g.bins / 2>(&spectrum[2 * k], fftScale, &bandShift[b], &binPower[k]);
        }
    }
}

}  // namespace

#if defined(ANR_SIMD_SSE2)
void binPowerSse2(const int32_t *spectrum, int16_t fftScale, int32_t bandCount,
                  int16_t *bandShift, int32_t *binPower) noexcept {
#else
void binPowerVector(const int32_t *spectrum, int16_t fftScale, int32_t bandCount,
                    int16_t *bandShift, int32_t *binPower) noexcept {
#endif
    static_assert(kWidthGroups.size() == 6);
    groupPowers<0>(spectrum, fftScale, bandCount, bandShift, binPower);
    groupPowers<1>(spectrum, fftScale, bandCount, bandShift, binPower);
    groupPowers<2>(spectrum, fftScale, bandCount, bandShift, binPower);
    groupPowers<3>(spectrum, fftScale, bandCount, bandShift, binPower);
    groupPowers<4>(spectrum, fftScale, bandCount, bandShift, binPower);
    groupPowers<5>(spectrum, fftScale, bandCount, bandShift, binPower);
}

#if defined(ANR_SIMD_SSE2)
}  // namespace tovra::spectrum

// The version for this processor, chosen once by the dynamic linker.
extern "C" {
TOVRA_X86_RESOLVER auto tovra_resolve_spectrum_bin_power() -> decltype(&tovra::spectrum::binPowerSse2) {
    return tovra::cpu::hasAvx2() ? tovra::spectrum::binPowerAvx2 : tovra::spectrum::binPowerSse2;
}
}

namespace tovra::spectrum {

void binPowerVector(const int32_t *spectrum, int16_t fftScale, int32_t bandCount,
                    int16_t *bandShift, int32_t *binPower) noexcept
    __attribute__((ifunc("tovra_resolve_spectrum_bin_power")));
#endif

#endif

}  // namespace tovra::spectrum

extern "C" void Tovra_ipcANR_Calc_Pow(Tovra_ANR_State *st, const int32_t *spectrum,
                                      int32_t /*reserved*/, int16_t fftScale, int32_t *binPower) {
#if defined(ANR_SIMD_ANY)
    tovra::spectrum::binPowerVector(spectrum, fftScale, st->bandCount, st->bandShift, binPower);
#else
    tovra::spectrum::binPowerPlain(spectrum, fftScale, st->bandCount, st->bandShift, binPower);
#endif
}
