// SPDX-License-Identifier: BSD-3-Clause
// AVX2 versions of analysis-synthesis kernels (x86): the lane operations
// for the loops of frame_kernels_lanes.h, compiled for AVX2 and taken at load
// time on processors that have it, in place of the SSE2 ones
// (pipeline/pipeline_dispatch.cpp). Same results as the plain loops. Only the
// kernels where the wider registers pay are built here; the rest keep their
// SSE2 versions.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)
#include <immintrin.h>

#include "pipeline/frame_kernels_lanes.h"

namespace tovra::pipeline {

namespace {

struct Avx2Lanes {
    using I32 = __m256i;
    using I16 = __m256i;
    using P = __m256i;
    static constexpr int32_t kLanes = 8;
    static constexpr int32_t kPeakRegisters = 4;
    static constexpr bool kPeakSingles = false;
    static constexpr bool kPeakIsMaximum = false;
    static constexpr bool kProductsSaturate = false;
    static constexpr int32_t kInterleaveStep = 8;

    TOVRA_LANES_INLINE static __m256i load32(const int32_t *p) noexcept {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
    TOVRA_LANES_INLINE static __m256i load16(const int16_t *p) noexcept {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
    TOVRA_LANES_INLINE static void store32(int32_t *p, __m256i v) noexcept {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
    }
    TOVRA_LANES_INLINE static void store16(int16_t *p, __m256i v) noexcept {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
    }
    static constexpr int kGroup = 1;
    TOVRA_LANES_INLINE static void loadGroup(const int32_t *p, __m256i (&v)[1]) noexcept { v[0] = load32(p); }
    TOVRA_LANES_INLINE static void storeGroup(int32_t *p, const __m256i (&v)[1]) noexcept { store32(p, v[0]); }

    // The peak as the OR of wrapping magnitudes (vpabsd leaves -2^31 as
    // 0x80000000, which widthOfOr counts as 31).
    TOVRA_LANES_INLINE static __m256i peakZero() noexcept { return _mm256_setzero_si256(); }
    TOVRA_LANES_INLINE static __m256i magnitude(__m256i v) noexcept { return _mm256_abs_epi32(v); }
    TOVRA_LANES_INLINE static __m256i peakJoin(__m256i a, __m256i b) noexcept { return _mm256_or_si256(a, b); }
    TOVRA_LANES_INLINE static uint32_t peakBits(__m256i v) noexcept {
        __m128i x = _mm_or_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        x = _mm_or_si128(x, _mm_shuffle_epi32(x, 0x4E));
        x = _mm_or_si128(x, _mm_shuffle_epi32(x, 0xB1));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
    }

    template <class F>
    TOVRA_LANES_INLINE static void withScale(int32_t s, F &&f) noexcept {
        if (s >= 0) {
            const __m128i c = _mm_cvtsi32_si128(s);
            f([c](__m256i v) TOVRA_LANES_INLINE_LAMBDA { return _mm256_sll_epi32(v, c); });
        } else {
            const __m128i c = _mm_cvtsi32_si128(-s);
            f([c](__m256i v) TOVRA_LANES_INLINE_LAMBDA { return _mm256_sra_epi32(v, c); });
        }
    }

    // Each value widened with a zero above it: the value and a zero imaginary part.
    struct Pad {};
    TOVRA_LANES_INLINE static Pad zeroPad() noexcept { return {}; }
    TOVRA_LANES_INLINE static void storeWithZeros(int32_t *o, __m256i v, Pad) noexcept {
        store32(o, _mm256_cvtepu32_epi64(_mm256_castsi256_si128(v)));
        store32(o + 8, _mm256_cvtepu32_epi64(_mm256_extracti128_si256(v, 1)));
    }

    // The 64-bit blocks taken 0, 2, 1, 3, so that the per-half unpacks give
    // values 0..7 and 8..15 in order.
    TOVRA_LANES_INLINE static __m256i inHalves(__m256i v) noexcept {
        return _mm256_permute4x64_epi64(v, 0xD8);
    }

    // Each value paired with itself gives 2 * s * w per pair sum, wrapping
    // to -2^31 only for -32768 * -32768.
    TOVRA_LANES_INLINE static void products(__m256i s, __m256i w, __m256i &lo, __m256i &hi) noexcept {
        s = inHalves(s);
        w = inHalves(w);
        lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(s, s), _mm256_unpacklo_epi16(w, w));
        hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(s, s), _mm256_unpackhi_epi16(w, w));
    }

    // Pairs (x[i], x[i-1]) against (b0, b1) and (x[i-2], 0) against (b2, 0)
    // give the sum in 32-bit lanes, modulo 2^32 like the plain sum.
    struct Fir {
        __m256i b01, b2;
    };
    TOVRA_LANES_INLINE static Fir firTaps(const int16_t *b) noexcept {
        return {_mm256_set1_epi32(static_cast<int32_t>(
                    static_cast<uint32_t>(static_cast<uint16_t>(b[0])) |
                    (static_cast<uint32_t>(static_cast<uint16_t>(b[1])) << 16))),
                _mm256_set1_epi32(static_cast<uint16_t>(b[2]))};
    }
    TOVRA_LANES_INLINE static void firBlock(const Fir &t, const int16_t *x0, const int16_t *x1,
                                            const int16_t *x2, int32_t *o) noexcept {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i v0 = inHalves(load16(x0)), v1 = inHalves(load16(x1)), v2 = inHalves(load16(x2));
        const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(v0, v1), t.b01),
                                            _mm256_madd_epi16(_mm256_unpacklo_epi16(v2, zero), t.b2));
        const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(v0, v1), t.b01),
                                            _mm256_madd_epi16(_mm256_unpackhi_epi16(v2, zero), t.b2));
        store32(o, _mm256_slli_epi32(lo, 4));
        store32(o + 8, _mm256_slli_epi32(hi, 4));
    }

    // Sixteen de-normalised samples from the real parts at p, as the SSE2
    // version computes them (a flooring right shift, or a left shift by at
    // most 16 of the values first saturated to int16; then saturated). The
    // per-half shuffles and packs leave 32-bit pairs of samples in the order
    // 0, 2, 4, 6, 1, 3, 5, 7; one permutation puts them back.
    TOVRA_LANES_INLINE static __m256i halfReals(const int32_t *p) noexcept {
        return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(load32(p)),
                                                     _mm256_castsi256_ps(load32(p + 8)),
                                                     _MM_SHUFFLE(2, 0, 2, 0)));
    }
    TOVRA_LANES_INLINE static __m256i inOrder(__m256i v) noexcept {
        return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    }
    template <class F>
    TOVRA_LANES_INLINE static void withDenormalise(int16_t e, F &&f) noexcept {
        if (e >= 0) {
            const __m128i c = _mm_cvtsi32_si128(e);
            f([c](const int32_t *p) TOVRA_LANES_INLINE_LAMBDA {
                return inOrder(_mm256_packs_epi32(_mm256_sra_epi32(halfReals(p), c),
                                                  _mm256_sra_epi32(halfReals(p + 16), c)));
            });
        } else {
            const int32_t n = -static_cast<int32_t>(e) < 16 ? -static_cast<int32_t>(e) : 16;
            const __m128i c = _mm_cvtsi32_si128(n);
            f([c](const int32_t *p) TOVRA_LANES_INLINE_LAMBDA {
                const __m256i sat = _mm256_packs_epi32(halfReals(p), halfReals(p + 16));
                const __m256i lo = _mm256_srai_epi32(_mm256_unpacklo_epi16(sat, sat), 16);
                const __m256i hi = _mm256_srai_epi32(_mm256_unpackhi_epi16(sat, sat), 16);
                return inOrder(_mm256_packs_epi32(_mm256_sll_epi32(lo, c), _mm256_sll_epi32(hi, c)));
            });
        }
    }

    // Bits 15..30 of the products a * w.
    TOVRA_LANES_INLINE static __m256i windowed(__m256i a, __m256i w) noexcept {
        return _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epi16(a, w), 1),
                               _mm256_srli_epi16(_mm256_mullo_epi16(a, w), 15));
    }

    TOVRA_LANES_INLINE static __m256i addSat16(__m256i a, __m256i b) noexcept {
        return _mm256_adds_epi16(a, b);
    }
};

using Lanes = FrameLanes<Avx2Lanes>;

}  // namespace

TOVRA_FRAME_KERNELS(TOVRA_LANES_DEFINE_AVX2)

}  // namespace tovra::pipeline
#endif
