// SPDX-License-Identifier: BSD-3-Clause
// AVX2 version of the block-normalised power spectrum (x86): compiled for
// AVX2 and taken at load time on processors that have it, in place of the
// SSE2 one (spectrum/analysis_dispatch.cpp). Same results as the plain band loop.
//
// AVX2 shifts each lane by its own count, so the short bands go several to a
// register with no per-band scalar work: bands 0..3 (one bin each) four to a
// register, bands 5..10 (two bins each) two to a register, a band per
// 128-bit half. Every band's shift is found in the vector registers: from the
// OR of its wrapping magnitudes (whose leading bit is the peak's), the bit
// length read from the exponent of its conversion to float.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)
#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "spectrum/band_layout.h"
#include "spectrum/bin_power.h"
#include "spectrum/analysis_kernels.h"

using tovra::bands::kEdges;

namespace {

inline __m256i load(const int32_t *p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Per lane, the block shift of an OR of magnitudes `bits` (see
// blockShiftOfBits): 16 - norm, 16 for 0 and for bit 30 or 31 set. Clearing
// every set bit whose upper neighbour is set keeps the leading bit and
// leaves a zero just below it, so the conversion to float cannot round up to
// the next power of two: its exponent field is 127 + the leading bit's
// place (with the sign bit above it for bit 31), or 0 for 0. As an unsigned
// count that minus 127 is the place, or huge for 0; capped at 30 it gives
// the shift place - 14.
inline __m256i blockShifts(__m256i bits) noexcept {
    const __m256i lead = _mm256_andnot_si256(_mm256_srli_epi32(bits, 1), bits);
    const __m256i e = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(lead)), 23);
    const __m256i place = _mm256_min_epu32(_mm256_sub_epi32(e, _mm256_set1_epi32(127)),
                                           _mm256_set1_epi32(30));
    return _mm256_sub_epi32(place, _mm256_set1_epi32(14));
}

// Components scaled by 2^-s per lane: right (flooring) by max(s, 0), left by
// max(-s, 0); as in the plain loop the result fits int16.
inline __m256i scaled(__m256i x, __m256i s) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    return _mm256_sllv_epi32(_mm256_srav_epi32(x, _mm256_max_epi32(s, zero)),
                             _mm256_max_epi32(_mm256_sub_epi32(zero, s), zero));
}

// r^2 + i^2 of the eight bins of a and b (scaled components, re and im
// interleaved), in bin order: packed to int16 (they fit), the 64-bit blocks
// put back in order after the per-half pack, squared and summed per bin by
// pmaddwd; the one wrapping sum (r = i = -32768, 0x80000000) becomes the
// clamp value by subtracting its top bit.
inline __m256i squares(__m256i a, __m256i b) noexcept {
    const __m256i ri = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    const __m256i p = _mm256_madd_epi16(ri, ri);
    return _mm256_sub_epi32(p, _mm256_srli_epi32(p, 31));
}

inline void storeLow(int32_t *p, __m256i v) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm256_castsi256_si128(v));
}
inline void store(int32_t *p, __m256i v) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

inline int16_t bandShiftOf(int16_t fftScale, int32_t s) noexcept {
    return static_cast<int16_t>(fftScale - s);
}

// One band of Bins bins (4 or more): the OR of all its magnitudes in every
// lane, so that its shift is a vector too.
template <int32_t Bins>
inline void bandPowers(const int32_t *bins, int16_t fftScale, int16_t *bandShift,
                       int32_t *power) noexcept {
    constexpr int32_t kVectors = Bins / 4;
    __m256i bits = _mm256_abs_epi32(load(bins));
    for (int32_t j = 1; j < kVectors; ++j) bits = _mm256_or_si256(bits, _mm256_abs_epi32(load(bins + 8 * j)));
    bits = _mm256_or_si256(bits, _mm256_permute2x128_si256(bits, bits, 1));
    bits = _mm256_or_si256(bits, _mm256_shuffle_epi32(bits, 0x4E));
    bits = _mm256_or_si256(bits, _mm256_shuffle_epi32(bits, 0xB1));
    const __m256i s = blockShifts(bits);
    *bandShift = bandShiftOf(fftScale, _mm256_cvtsi256_si32(s));
    if constexpr (kVectors == 1) {
        const __m256i v = scaled(load(bins), s);
        storeLow(power, squares(v, v));
    } else {
        for (int32_t j = 0; j < kVectors; j += 2)
            store(power + 4 * j, squares(scaled(load(bins + 8 * j), s), scaled(load(bins + 8 * j + 8), s)));
    }
}

// The squares of a band of Bins bins (4 or more) from its own right and
// left counts in every lane.
template <int32_t Bins>
inline void bandSquares(const int32_t *bins, __m256i right, __m256i left, int32_t *power) noexcept {
    constexpr int32_t kVectors = Bins / 4;
    const auto scaledBy = [right, left](__m256i x) { return _mm256_sllv_epi32(_mm256_srav_epi32(x, right), left); };
    if constexpr (kVectors == 1) {
        const __m256i v = scaledBy(load(bins));
        storeLow(power, squares(v, v));
    } else {
        for (int32_t j = 0; j < kVectors; j += 2)
            store(power + 4 * j, squares(scaledBy(load(bins + 8 * j)), scaledBy(load(bins + 8 * j + 8))));
    }
}

// The OR of a band's wrapping magnitudes, lane by lane over its vectors.
template <int32_t Bins>
[[nodiscard]] inline __m256i bandBits(const int32_t *bins) noexcept {
    __m256i bits = _mm256_abs_epi32(load(bins));
    for (int32_t j = 1; j < Bins / 4; ++j) bits = _mm256_or_si256(bits, _mm256_abs_epi32(load(bins + 8 * j)));
    return bits;
}

// The OR across the lanes of each of a..h, in order: pairs of registers
// interleaved and OR-ed by 32-bit, then by 64-bit elements, then the
// 128-bit halves.
[[nodiscard]] inline __m256i bitsAcross(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e, __m256i f,
                                        __m256i g, __m256i h) noexcept {
    const auto pair32 = [](__m256i x, __m256i y) {
        return _mm256_or_si256(_mm256_unpacklo_epi32(x, y), _mm256_unpackhi_epi32(x, y));
    };
    const auto pair64 = [](__m256i x, __m256i y) {
        return _mm256_or_si256(_mm256_unpacklo_epi64(x, y), _mm256_unpackhi_epi64(x, y));
    };
    const __m256i low = pair64(pair32(a, b), pair32(c, d)), high = pair64(pair32(e, f), pair32(g, h));
    return _mm256_or_si256(_mm256_permute2x128_si256(low, high, 0x20), _mm256_permute2x128_si256(low, high, 0x31));
}

// The bins of band B.
template <int32_t B>
constexpr int32_t kBinsOf = kEdges[B + 1] - kEdges[B];

// Lane j of v in every lane.
template <int J>
[[nodiscard]] inline __m256i laneOf(__m256i v) noexcept {
    return _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(J));
}

// Bands First..First+Count-1 (Count <= 8, widths of 4 bins or more) with
// their shifts eight to a register: each band's OR of magnitudes, the OR
// across each band's lanes side by side (bitsAcross), the shifts and
// bandShift at once, then each band's squares with its own counts.
// Kept out of line: valgrind's memcheck cannot instrument the whole power
// spectrum as one straight run of AVX2 code.
template <int32_t First, int32_t Count>
[[gnu::noinline]] void groupPowers(const int32_t *spectrum, int16_t fftScale, int16_t *bandShift,
                        int32_t *binPower) noexcept {
    static_assert(Count >= 1 && Count <= 8 && First + Count <= tovra::bands::kMaxBandCount);
    const auto bits = [spectrum](auto j) {
        constexpr int32_t kJ = decltype(j)::value;
        if constexpr (kJ < Count) {
            return bandBits<kBinsOf<First + kJ>>(&spectrum[2 * kEdges[First + kJ]]);
        } else {
            return _mm256_setzero_si256();
        }
    };
    using std::integral_constant;
    const __m256i s = blockShifts(bitsAcross(
        bits(integral_constant<int, 0>{}), bits(integral_constant<int, 1>{}), bits(integral_constant<int, 2>{}),
        bits(integral_constant<int, 3>{}), bits(integral_constant<int, 4>{}), bits(integral_constant<int, 5>{}),
        bits(integral_constant<int, 6>{}), bits(integral_constant<int, 7>{})));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i right = _mm256_max_epi32(s, zero), left = _mm256_max_epi32(_mm256_sub_epi32(zero, s), zero);

    // bandShift, kept to 16 bits: the low words of the eight lanes.
    const __m256i shift = _mm256_sub_epi32(_mm256_set1_epi32(fftScale), s);
    const __m128i words = _mm256_castsi256_si128(
        _mm256_permute4x64_epi64(_mm256_packus_epi32(_mm256_and_si256(shift, _mm256_set1_epi32(0xFFFF)),
                                                    zero),
                                 0x08));
    alignas(16) int16_t w[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(w), words);
    if constexpr (Count == 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(&bandShift[First]), words);
    } else {
        for (int32_t j = 0; j < Count; ++j) bandShift[First + j] = w[j];
    }

    const auto band = [&](auto j) {
        constexpr int32_t kJ = decltype(j)::value;
        if constexpr (kJ < Count) {
            const int32_t k = kEdges[First + kJ];
            bandSquares<kBinsOf<First + kJ>>(&spectrum[2 * k], laneOf<kJ>(right), laneOf<kJ>(left), &binPower[k]);
        }
    };
    band(integral_constant<int, 0>{});
    band(integral_constant<int, 1>{});
    band(integral_constant<int, 2>{});
    band(integral_constant<int, 3>{});
    band(integral_constant<int, 4>{});
    band(integral_constant<int, 5>{});
    band(integral_constant<int, 6>{});
    band(integral_constant<int, 7>{});
}

// The bands of width Bins from First to End, End capped at bandCount (an
// int32_t, or a std::integral_constant for a count known at compile time).
template <int32_t Bins, int32_t First, int32_t End, typename Count>
inline void widthPowers(const int32_t *spectrum, int16_t fftScale, Count bandCount, int16_t *bandShift,
                        int32_t *binPower) noexcept {
    const int32_t end = End < bandCount ? End : bandCount;
    for (int32_t b = First; b < end; ++b)
        bandPowers<Bins>(&spectrum[2 * kEdges[b]], fftScale, &bandShift[b], &binPower[kEdges[b]]);
}

// The bands from 11 on, width by width.
template <typename Count>
inline void widePowers(const int32_t *spectrum, int16_t fftScale, Count bandCount, int16_t *bandShift,
                       int32_t *binPower) noexcept {
    widthPowers<4, 11, 16>(spectrum, fftScale, bandCount, bandShift, binPower);
    widthPowers<8, 16, 21>(spectrum, fftScale, bandCount, bandShift, binPower);
    widthPowers<16, 21, 28>(spectrum, fftScale, bandCount, bandShift, binPower);
    widthPowers<32, 28, 30>(spectrum, fftScale, bandCount, bandShift, binPower);
}

}  // namespace

namespace tovra::spectrum {

void binPowerAvx2(const int32_t *spectrum, int16_t fftScale, int32_t bandCount,
                  int16_t *bandShift, int32_t *binPower) noexcept {
    static_assert(kEdges[0] == 3 && kEdges[4] == 7 && kEdges[5] == 8 && kEdges[11] == 20);
    static_assert(tovra::bands::kWidthGroups[1].end == 11 && tovra::bands::kWidthGroups[2].bins == 4);
    if (bandCount < 11) {
        binPowerSse2(spectrum, fftScale, bandCount, bandShift, binPower);
        return;
    }
    {
        // Bands 0..3, bins 3..6: each bin's two components OR-ed into both
        // of its lanes. Band 4 (bin 7) with them, in the upper half of a
        // second register (its lower half is bin 6 again).
        const __m256i v = load(&spectrum[2 * 3]);
        const __m256i w = load(&spectrum[2 * 5]);
        const auto shiftsOf = [](__m256i x) {
            const __m256i m = _mm256_abs_epi32(x);
            return blockShifts(_mm256_or_si256(m, _mm256_shuffle_epi32(m, 0xB1)));
        };
        const __m256i s = shiftsOf(v), t = shiftsOf(w);
        alignas(32) int32_t sv[8], tv[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(sv), s);
        _mm256_store_si256(reinterpret_cast<__m256i *>(tv), t);
        for (int32_t b = 0; b < 4; ++b) bandShift[b] = bandShiftOf(fftScale, sv[2 * b]);
        bandShift[4] = bandShiftOf(fftScale, tv[4]);
        const __m256i p = squares(scaled(v, s), scaled(w, t));  // bins 3..6, 5..8
        storeLow(&binPower[3], p);
        binPower[7] = _mm256_extract_epi32(p, 6);
    }
    {
        // Bands 5..10, bins 8..19: a band per 128-bit half.
        const auto pairShifts = [](__m256i x) {
            __m256i m = _mm256_abs_epi32(x);
            m = _mm256_or_si256(m, _mm256_shuffle_epi32(m, 0x4E));
            return blockShifts(_mm256_or_si256(m, _mm256_shuffle_epi32(m, 0xB1)));
        };
        const __m256i a = load(&spectrum[16]), b = load(&spectrum[24]), c = load(&spectrum[32]);
        const __m256i sa = pairShifts(a), sb = pairShifts(b), sc = pairShifts(c);
        bandShift[5] = bandShiftOf(fftScale, _mm256_cvtsi256_si32(sa));
        bandShift[6] = bandShiftOf(fftScale, _mm256_extract_epi32(sa, 4));
        bandShift[7] = bandShiftOf(fftScale, _mm256_cvtsi256_si32(sb));
        bandShift[8] = bandShiftOf(fftScale, _mm256_extract_epi32(sb, 4));
        bandShift[9] = bandShiftOf(fftScale, _mm256_cvtsi256_si32(sc));
        bandShift[10] = bandShiftOf(fftScale, _mm256_extract_epi32(sc, 4));
        store(&binPower[8], squares(scaled(a, sa), scaled(b, sb)));
        const __m256i vc = scaled(c, sc);
        storeLow(&binPower[16], squares(vc, vc));
    }
    // The engine's band counts with every band's place fixed at compile time.
    using tovra::bands::kBandCount16k;
    using tovra::bands::kBandCount8k;
    // At the engine's band counts bands 11 up go eight at a time.
    if (bandCount == kBandCount8k) {
        groupPowers<11, 8>(spectrum, fftScale, bandShift, binPower);
        groupPowers<19, 5>(spectrum, fftScale, bandShift, binPower);
    } else if (bandCount == kBandCount16k) {
        groupPowers<11, 8>(spectrum, fftScale, bandShift, binPower);
        groupPowers<19, 8>(spectrum, fftScale, bandShift, binPower);
        groupPowers<27, 3>(spectrum, fftScale, bandShift, binPower);
    } else {
        widePowers(spectrum, fftScale, bandCount, bandShift, binPower);
    }
}

}  // namespace tovra::spectrum
#endif
