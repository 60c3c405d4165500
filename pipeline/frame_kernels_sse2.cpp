// SPDX-License-Identifier: BSD-3-Clause
// SSE2 versions of the analysis-synthesis kernels (x86 baseline: SSE2 and
// the SSE shuffle only): the lane operations for the loops of
// frame_kernels_lanes.h.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)

#include "pipeline/frame_kernels_lanes.h"

using tovra::simd::absWrap32;
using tovra::simd::orAcross32;

namespace tovra::pipeline {

namespace {

struct Sse2Lanes {
    using I32 = __m128i;
    using I16 = __m128i;
    using P = __m128i;
    static constexpr int32_t kLanes = 4;
    static constexpr int32_t kPeakRegisters = 4;
    static constexpr bool kPeakSingles = false;
    static constexpr int32_t kRealsStep = 2;
    static constexpr bool kPeakIsMaximum = false;
    static constexpr bool kProductsSaturate = false;
    static constexpr int32_t kInterleaveStep = 8;

    TOVRA_LANES_INLINE static __m128i load32(const int32_t *p) noexcept {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }
    TOVRA_LANES_INLINE static __m128i load16(const int16_t *p) noexcept {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }
    TOVRA_LANES_INLINE static void store32(int32_t *p, __m128i v) noexcept {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
    }
    TOVRA_LANES_INLINE static void store16(int16_t *p, __m128i v) noexcept {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
    }
    static constexpr int kGroup = 1;
    TOVRA_LANES_INLINE static void loadGroup(const int32_t *p, __m128i (&v)[1]) noexcept { v[0] = load32(p); }
    TOVRA_LANES_INLINE static void storeGroup(int32_t *p, const __m128i (&v)[1]) noexcept { store32(p, v[0]); }

    // The peak as the OR of wrapping magnitudes.
    TOVRA_LANES_INLINE static __m128i peakZero() noexcept { return _mm_setzero_si128(); }
    TOVRA_LANES_INLINE static __m128i magnitude(__m128i v) noexcept { return absWrap32(v); }
    TOVRA_LANES_INLINE static __m128i peakJoin(__m128i a, __m128i b) noexcept { return _mm_or_si128(a, b); }
    TOVRA_LANES_INLINE static uint32_t peakBits(__m128i acc) noexcept { return orAcross32(acc); }

    template <class F>
    TOVRA_LANES_INLINE static void withScale(int32_t s, F &&f) noexcept {
        if (s >= 0) {
            const __m128i c = _mm_cvtsi32_si128(s);
            f([c](__m128i v) TOVRA_LANES_INLINE_LAMBDA { return _mm_sll_epi32(v, c); });
        } else {
            const __m128i c = _mm_cvtsi32_si128(-s);
            f([c](__m128i v) TOVRA_LANES_INLINE_LAMBDA { return _mm_sra_epi32(v, c); });
        }
    }

    // Lanes 0 and 2 of a and of b: the real parts of four interleaved complex values.
    TOVRA_LANES_INLINE static __m128i evenLanes(__m128i a, __m128i b) noexcept {
        return _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
    }
    TOVRA_LANES_INLINE static __m128i reals(const int32_t *p) noexcept {
        return evenLanes(load32(p), load32(p + 4));
    }

    // The imaginary lanes are put back from the loaded value.
    template <class F>
    TOVRA_LANES_INLINE static void mapReals(int32_t *p, F &&shift) noexcept {
        const __m128i even = _mm_set_epi32(0, -1, 0, -1);
        const __m128i v = load32(p);
        store32(p, _mm_or_si128(_mm_and_si128(even, shift(v)), _mm_andnot_si128(even, v)));
    }

    using Pad = __m128i;
    TOVRA_LANES_INLINE static __m128i zeroPad() noexcept { return _mm_setzero_si128(); }
    TOVRA_LANES_INLINE static void storeWithZeros(int32_t *o, __m128i v, __m128i zero) noexcept {
        store32(o, _mm_unpacklo_epi32(v, zero));
        store32(o + 4, _mm_unpackhi_epi32(v, zero));
    }

    // Each sample and window value paired with itself: the pair sum is
    // 2 * s * w, which wraps to -2^31 only for -32768 * -32768 (a true
    // product never reaches -2^30).
    TOVRA_LANES_INLINE static void products(__m128i s, __m128i w, __m128i &lo, __m128i &hi) noexcept {
        lo = _mm_madd_epi16(_mm_unpacklo_epi16(s, s), _mm_unpacklo_epi16(w, w));
        hi = _mm_madd_epi16(_mm_unpackhi_epi16(s, s), _mm_unpackhi_epi16(w, w));
    }
    // The wrapped one put back to 2^31 - 1, the saturation of the plain product.
    TOVRA_LANES_INLINE static void saturatedProducts(__m128i s, __m128i w, __m128i &lo,
                                                     __m128i &hi) noexcept {
        const __m128i min32 = _mm_set1_epi32(fx::kMin32);
        products(s, w, lo, hi);
        lo = _mm_xor_si128(lo, _mm_cmpeq_epi32(lo, min32));
        hi = _mm_xor_si128(hi, _mm_cmpeq_epi32(hi, min32));
    }

    // Pairs (x[i], x[i-1]) against (b0, b1) and (x[i-2], 0) against (b2, 0)
    // give the sum in 32-bit lanes, modulo 2^32 like the plain sum.
    struct Fir {
        __m128i b01, b2;
    };
    TOVRA_LANES_INLINE static Fir firTaps(const int16_t *b) noexcept {
        return {_mm_set1_epi32(static_cast<int32_t>(
                    static_cast<uint32_t>(static_cast<uint16_t>(b[0])) |
                    (static_cast<uint32_t>(static_cast<uint16_t>(b[1])) << 16))),
                _mm_set1_epi32(static_cast<uint16_t>(b[2]))};
    }
    TOVRA_LANES_INLINE static void firBlock(const Fir &t, const int16_t *x0, const int16_t *x1,
                                            const int16_t *x2, int32_t *o) noexcept {
        const __m128i zero = _mm_setzero_si128();
        const __m128i v0 = load16(x0), v1 = load16(x1), v2 = load16(x2);
        const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(v0, v1), t.b01),
                                         _mm_madd_epi16(_mm_unpacklo_epi16(v2, zero), t.b2));
        const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(v0, v1), t.b01),
                                         _mm_madd_epi16(_mm_unpackhi_epi16(v2, zero), t.b2));
        store32(o, _mm_slli_epi32(lo, 4));
        store32(o + 4, _mm_slli_epi32(hi, 4));
    }

    // floor((floor(y / 2^14) + 1) / 2) = floor((y + 2^14) / 2^15) without
    // the 32-bit overflow of y + 2^14; the pack saturates to int16. This is
    // the doubled and rounded value: clamping 2y and 2y + 2^15 to int32 first
    // lands outside int16 on the same side, or at -2^31 + 2^15, which
    // rounds to -32768 as well.
    TOVRA_LANES_INLINE static __m128i roundDoubled(__m128i a, __m128i b) noexcept {
        const __m128i one = _mm_set1_epi32(1);
        return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(a, 14), one), 1),
                               _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(b, 14), one), 1));
    }

    template <class F>
    TOVRA_LANES_INLINE static void withDenormalise(int16_t e, F &&f) noexcept {
        if (e >= 0) {
            // Flooring right shift (a count of 32 or more gives the sign, as
            // the clamped shift does), then saturation to 16 bits by the pack.
            const __m128i c = _mm_cvtsi32_si128(e);
            f([c](const int32_t *p) TOVRA_LANES_INLINE_LAMBDA {
                return _mm_packs_epi32(_mm_sra_epi32(reals(p), c), _mm_sra_epi32(reals(p + 8), c));
            });
        } else {
            // sat16(x * 2^n) = sat16(sat16(x) * 2^min(n, 16)): a value outside
            // int16 stays outside with its sign, and any non-zero value
            // shifted by 16 is outside. sat16(x) * 2^16 still fits in 32 bits.
            const int32_t n = -static_cast<int32_t>(e) < 16 ? -static_cast<int32_t>(e) : 16;
            const __m128i c = _mm_cvtsi32_si128(n);
            f([c](const int32_t *p) TOVRA_LANES_INLINE_LAMBDA {
                const __m128i v = _mm_packs_epi32(reals(p), reals(p + 8));
                const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
                const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
                return _mm_packs_epi32(_mm_sll_epi32(lo, c), _mm_sll_epi32(hi, c));
            });
        }
    }

    // Bits 15..30 of the 32-bit products: the high half shifted up by one
    // and the top bit of the low half.
    TOVRA_LANES_INLINE static __m128i windowed(__m128i a, __m128i w) noexcept {
        return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(a, w), 1),
                            _mm_srli_epi16(_mm_mullo_epi16(a, w), 15));
    }

    TOVRA_LANES_INLINE static __m128i addSat16(__m128i a, __m128i b) noexcept { return _mm_adds_epi16(a, b); }
};

using Lanes = FrameLanes<Sse2Lanes>;

}  // namespace

TOVRA_FRAME_KERNELS(TOVRA_LANES_DEFINE_SSE2)

}  // namespace tovra::pipeline

#endif  // ANR_SIMD_X86
