// SSE2 versions of the analysis-synthesis kernels (x86-64 baseline: SSE2
// and the SSE shuffle only). Each block loop is followed by the plain
// loop for the tail, so any length gives the plain results.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_SSE2)

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/cpu_features.h"
#include "pipeline/frame_kernels.h"

using namespace tovra::fx;
using tovra::simd::absWrap32;
using tovra::simd::orAcross32;

namespace tovra::pipeline {

namespace {

[[nodiscard]] inline __m128i load(const void *p) noexcept {
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}
inline void store(void *p, __m128i v) noexcept { _mm_storeu_si128(static_cast<__m128i *>(p), v); }

// Lanes 0 and 2 of a and of b: the real parts of four interleaved complex values.
[[nodiscard]] inline __m128i evenLanes(__m128i a, __m128i b) noexcept {
    return _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

// Magnitude of a scalar as the vector loop accumulates it: wrapping, so
// that -2^31 sets bit 31.
[[nodiscard]] constexpr uint32_t magnitudeBits(int32_t x) noexcept {
    return x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
}

}  // namespace

int32_t peakWidthSse2(const int32_t *x, int32_t count) noexcept {
    __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
    int32_t k = 0;
    for (; k + 16 <= count; k += 16) {
        acc0 = _mm_or_si128(acc0, _mm_or_si128(absWrap32(load(x + k)), absWrap32(load(x + k + 4))));
        acc1 = _mm_or_si128(acc1,
                            _mm_or_si128(absWrap32(load(x + k + 8)), absWrap32(load(x + k + 12))));
    }
    uint32_t bits = orAcross32(_mm_or_si128(acc0, acc1));
    for (; k < count; ++k) bits |= magnitudeBits(x[k]);
    return widthOfOr(bits);
}

}  // namespace tovra::pipeline

// The version for this processor, chosen once by the dynamic linker.
extern "C" {
TOVRA_X86_RESOLVER auto tovra_resolve_peak_width() -> decltype(&tovra::pipeline::peakWidthSse2) {
    return tovra::cpu::hasAvx2() ? tovra::pipeline::peakWidthAvx2 : tovra::pipeline::peakWidthSse2;
}
}

namespace tovra::pipeline {

int32_t peakWidthVector(const int32_t *x, int32_t count) noexcept
    __attribute__((ifunc("tovra_resolve_peak_width")));

int32_t peakWidthRealVector(const int32_t *x, int32_t n) noexcept {
    __m128i acc = _mm_setzero_si128();
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const int32_t *p = x + 2 * k;
        const __m128i r0 = evenLanes(load(p), load(p + 4));
        const __m128i r1 = evenLanes(load(p + 8), load(p + 12));
        acc = _mm_or_si128(acc, _mm_or_si128(absWrap32(r0), absWrap32(r1)));
    }
    uint32_t bits = orAcross32(acc);
    for (; k < n; ++k) bits |= magnitudeBits(x[2 * k]);
    return widthOfOr(bits);
}

void scaleBlockSse2(int32_t *x, int32_t count, int32_t s) noexcept {
    int32_t k = 0;
    if (s >= 0) {
        // The caller guarantees the headroom: a plain left shift, as scalePow2.
        const __m128i c = _mm_cvtsi32_si128(s);
        for (; k + 32 <= count; k += 32) {
#pragma GCC unroll 8
            for (int32_t j = 0; j < 32; j += 4) store(x + k + j, _mm_sll_epi32(load(x + k + j), c));
        }
        for (; k + 16 <= count; k += 16) {
            store(x + k, _mm_sll_epi32(load(x + k), c));
            store(x + k + 4, _mm_sll_epi32(load(x + k + 4), c));
            store(x + k + 8, _mm_sll_epi32(load(x + k + 8), c));
            store(x + k + 12, _mm_sll_epi32(load(x + k + 12), c));
        }
    } else {
        // An arithmetic shift by 32 or more gives the sign, as the clamped floor does.
        const __m128i c = _mm_cvtsi32_si128(-s);
        for (; k + 32 <= count; k += 32) {
#pragma GCC unroll 8
            for (int32_t j = 0; j < 32; j += 4) store(x + k + j, _mm_sra_epi32(load(x + k + j), c));
        }
        for (; k + 16 <= count; k += 16) {
            store(x + k, _mm_sra_epi32(load(x + k), c));
            store(x + k + 4, _mm_sra_epi32(load(x + k + 4), c));
            store(x + k + 8, _mm_sra_epi32(load(x + k + 8), c));
            store(x + k + 12, _mm_sra_epi32(load(x + k + 12), c));
        }
    }
    for (; k < count; ++k) x[k] = scalePow2(x[k], s);
}

void scaleRealVector(int32_t *x, int32_t n, int32_t s) noexcept {
    // The imaginary lanes are put back from the loaded value.
    const __m128i even = _mm_set_epi32(0, -1, 0, -1);
    int32_t k = 0;
    if (s >= 0) {
        const __m128i c = _mm_cvtsi32_si128(s);
        for (; k + 2 <= n; k += 2) {
            const __m128i v = load(x + 2 * k);
            const __m128i t = _mm_sll_epi32(v, c);
            store(x + 2 * k, _mm_or_si128(_mm_and_si128(even, t), _mm_andnot_si128(even, v)));
        }
    } else {
        const __m128i c = _mm_cvtsi32_si128(-s);
        for (; k + 2 <= n; k += 2) {
            const __m128i v = load(x + 2 * k);
            const __m128i t = _mm_sra_epi32(v, c);
            store(x + 2 * k, _mm_or_si128(_mm_and_si128(even, t), _mm_andnot_si128(even, v)));
        }
    }
    for (; k < n; ++k) x[2 * k] = scalePow2(x[2 * k], s);
}

void windowComplexVector(const int16_t *samples, const int16_t *window, int32_t n,
                         int32_t *out) noexcept {
    const __m128i zero = _mm_setzero_si128();
    const __m128i min32 = _mm_set1_epi32(kMin32);
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m128i s = load(samples + k), w = load(window + k);
        // Each sample and window value paired with itself: the pair sum is
        // 2 * s * w, which wraps to -2^31 only for -32768 * -32768 (a true
        // product never reaches -2^30); that one is put back to 2^31 - 1,
        // the saturation of the plain product.
        __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(s, s), _mm_unpacklo_epi16(w, w));
        __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(s, s), _mm_unpackhi_epi16(w, w));
        lo = _mm_xor_si128(lo, _mm_cmpeq_epi32(lo, min32));
        hi = _mm_xor_si128(hi, _mm_cmpeq_epi32(hi, min32));
        int32_t *o = out + 2 * k;
        store(o, _mm_unpacklo_epi32(lo, zero));
        store(o + 4, _mm_unpackhi_epi32(lo, zero));
        store(o + 8, _mm_unpacklo_epi32(hi, zero));
        store(o + 12, _mm_unpackhi_epi32(hi, zero));
    }
    for (; k < n; ++k) {
        out[2 * k] = sat32(2 * static_cast<int64_t>(samples[k]) * window[k]);
        out[2 * k + 1] = 0;
    }
}

void highPassFirSse2(const int16_t *in, int32_t n, const int16_t *hist, const int16_t *b,
                     int32_t *out) noexcept {
    // Pairs (x[i], x[i-1]) against (b0, b1) and (x[i-2], 0) against (b2, 0)
    // give the sum in 32-bit lanes, modulo 2^32 like the plain sum.
    const __m128i b01 = _mm_set1_epi32(static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<uint16_t>(b[0])) |
        (static_cast<uint32_t>(static_cast<uint16_t>(b[1])) << 16)));
    const __m128i b2 = _mm_set1_epi32(static_cast<uint16_t>(b[2]));
    const __m128i zero = _mm_setzero_si128();
    // Eight outputs from x[i], x[i-1] and x[i-2] at x0, x1 and x2.
    const auto block = [&](const int16_t *x0, const int16_t *x1, const int16_t *x2, int32_t *o) {
        const __m128i v0 = load(x0), v1 = load(x1), v2 = load(x2);
        const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(v0, v1), b01),
                                         _mm_madd_epi16(_mm_unpacklo_epi16(v2, zero), b2));
        const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(v0, v1), b01),
                                         _mm_madd_epi16(_mm_unpackhi_epi16(v2, zero), b2));
        store(o, _mm_slli_epi32(lo, 4));
        store(o + 4, _mm_slli_epi32(hi, 4));
    };
    if (n < 8) {
        highPassFirPlain(in, n, hist, b, out);
        return;
    }
    // The first block reads the history: its inputs are copied behind it.
    int16_t first[10] = {hist[1], hist[0]};
    for (int32_t i = 0; i < 8; ++i) first[i + 2] = in[i];
    block(first + 2, first + 1, first, out);
    int32_t i = 8;
    for (; i + 8 <= n; i += 8) block(in + i, in + i - 1, in + i - 2, out + i);
    if (i < n) {
        const int16_t tailHist[2] = {in[i - 1], in[i - 2]};
        highPassFirPlain(in + i, n - i, tailHist, b, out + i);
    }
}

void roundDoubledVector(const int32_t *y, int32_t n, int16_t *out) noexcept {
    // floor((floor(y / 2^14) + 1) / 2) = floor((y + 2^14) / 2^15) without
    // the 32-bit overflow of y + 2^14; the pack saturates to int16. This is
    // the doubled and rounded value: clamping 2y and 2y + 2^15 to int32 first
    // lands outside int16 on the same side, or at -2^31 + 2^15, which
    // rounds to -32768 as well.
    const __m128i one = _mm_set1_epi32(1);
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m128i a = _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(load(y + k), 14), one), 1);
        const __m128i b =
            _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(load(y + k + 4), 14), one), 1);
        store(out + k, _mm_packs_epi32(a, b));
    }
    for (; k < n; ++k)
        out[k] = static_cast<int16_t>(addSat32(shlSat32(y[k], 1), 32768) >> 16);
}

int32_t windowProductsSse2(const int16_t *samples, const int16_t *window, int32_t n,
                           int32_t *out) noexcept {
    __m128i acc = _mm_setzero_si128();
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m128i s = load(samples + k), w = load(window + k);
        // Each sample and window value paired with itself: the pair sum is
        // 2 * s * w, which wraps to -2^31 only for -32768 * -32768 (a true
        // product never reaches -2^30). The wrapped value sets bit 31, which
        // counts as width 31 like 2^31 - 1.
        const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(s, s), _mm_unpacklo_epi16(w, w));
        const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(s, s), _mm_unpackhi_epi16(w, w));
        acc = _mm_or_si128(acc, _mm_or_si128(absWrap32(lo), absWrap32(hi)));
        store(out + k, lo);
        store(out + k + 4, hi);
    }
    uint32_t bits = orAcross32(acc);
    // Bit 31 is set exactly when some product wrapped: only then are the
    // wrapped ones put back to 2^31 - 1, the saturation of the plain product.
    if (bits >= 0x80000000u) {
        for (int32_t j = 0; j < k; ++j) out[j] = out[j] == kMin32 ? kMax32 : out[j];
    }
    for (; k < n; ++k) {
        const int32_t p = sat32(2 * static_cast<int64_t>(samples[k]) * window[k]);
        out[k] = p;
        bits |= magnitudeBits(p);
    }
    return widthOfOr(bits);
}

void interleaveScaledSse2(const int32_t *re, int32_t n, int32_t s, int32_t *out) noexcept {
    const __m128i zero = _mm_setzero_si128();
    int32_t k = 0;
    if (s >= 0) {
        const __m128i c = _mm_cvtsi32_si128(s);
        for (; k + 8 <= n; k += 8) {
            const __m128i a = _mm_sll_epi32(load(re + k), c), b = _mm_sll_epi32(load(re + k + 4), c);
            store(out + 2 * k, _mm_unpacklo_epi32(a, zero));
            store(out + 2 * k + 4, _mm_unpackhi_epi32(a, zero));
            store(out + 2 * k + 8, _mm_unpacklo_epi32(b, zero));
            store(out + 2 * k + 12, _mm_unpackhi_epi32(b, zero));
        }
    } else {
        const __m128i c = _mm_cvtsi32_si128(-s);
        for (; k + 8 <= n; k += 8) {
            const __m128i a = _mm_sra_epi32(load(re + k), c), b = _mm_sra_epi32(load(re + k + 4), c);
            store(out + 2 * k, _mm_unpacklo_epi32(a, zero));
            store(out + 2 * k + 4, _mm_unpackhi_epi32(a, zero));
            store(out + 2 * k + 8, _mm_unpacklo_epi32(b, zero));
            store(out + 2 * k + 12, _mm_unpackhi_epi32(b, zero));
        }
    }
    for (; k < n; ++k) {
        out[2 * k] = scalePow2(re[k], s);
        out[2 * k + 1] = 0;
    }
}

void denormaliseVector(const int32_t *in, int16_t e, int32_t count, int16_t *out) noexcept {
    int32_t k = 0;
    if (e >= 0) {
        // Flooring right shift (a count of 32 or more gives the sign, as the
        // clamped shift does), then saturation to 16 bits by the pack.
        const __m128i c = _mm_cvtsi32_si128(e);
        for (; k + 8 <= count; k += 8) {
            const int32_t *p = in + 2 * k;
            const __m128i r0 = _mm_sra_epi32(evenLanes(load(p), load(p + 4)), c);
            const __m128i r1 = _mm_sra_epi32(evenLanes(load(p + 8), load(p + 12)), c);
            store(out + k, _mm_packs_epi32(r0, r1));
        }
    } else {
        // sat16(x * 2^n) = sat16(sat16(x) * 2^min(n, 16)): a value outside
        // int16 stays outside with its sign, and any non-zero value shifted
        // by 16 is outside. sat16(x) * 2^16 still fits in 32 bits.
        const int32_t n = -static_cast<int32_t>(e) < 16 ? -static_cast<int32_t>(e) : 16;
        const __m128i c = _mm_cvtsi32_si128(n);
        for (; k + 8 <= count; k += 8) {
            const int32_t *p = in + 2 * k;
            const __m128i v = _mm_packs_epi32(evenLanes(load(p), load(p + 4)),
                                              evenLanes(load(p + 8), load(p + 12)));
            const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
            const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
            store(out + k, _mm_packs_epi32(_mm_sll_epi32(lo, c), _mm_sll_epi32(hi, c)));
        }
    }
    for (; k < count; ++k) out[k] = sat16(lShr(in[2 * k], e));
}

void windowPostVector(const int16_t *in, const int16_t *window, int32_t n, int16_t *out) noexcept {
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m128i a = load(in + k), w = load(window + k);
        // Bits 15..30 of the 32-bit product: the high half shifted up by one
        // and the top bit of the low half.
        const __m128i lo = _mm_mullo_epi16(a, w), hi = _mm_mulhi_epi16(a, w);
        store(out + k, _mm_or_si128(_mm_slli_epi16(hi, 1), _mm_srli_epi16(lo, 15)));
    }
    for (; k < n; ++k)
        out[k] = static_cast<int16_t>((static_cast<int32_t>(in[k]) * window[k]) >> 15);
}

void overlapAddVector(int16_t *overlap, const int16_t *frame, int32_t offset, int32_t n,
                      int16_t *out) noexcept {
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        store(out + k, _mm_adds_epi16(load(frame + k), load(overlap + k)));
        store(overlap + k, load(frame + offset + k));
    }
    for (; k < n; ++k) {
        out[k] = sat16(static_cast<int32_t>(frame[k]) + overlap[k]);
        overlap[k] = frame[offset + k];
    }
}

namespace {

// Eight de-normalised samples from the real parts at p, as denormaliseVector
// computes them: a flooring right shift by c, or a left shift by c of the
// values first saturated to int16 (c <= 16, see there); then saturated.
template <bool kLeft>
[[nodiscard]] inline __m128i denormalised8(const int32_t *p, __m128i c) noexcept {
    const __m128i r0 = evenLanes(load(p), load(p + 4)), r1 = evenLanes(load(p + 8), load(p + 12));
    if constexpr (kLeft) {
        const __m128i v = _mm_packs_epi32(r0, r1);
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        return _mm_packs_epi32(_mm_sll_epi32(lo, c), _mm_sll_epi32(hi, c));
    } else {
        return _mm_packs_epi32(_mm_sra_epi32(r0, c), _mm_sra_epi32(r1, c));
    }
}

// Bits 15..30 of the products a * w, as windowPostVector.
[[nodiscard]] inline __m128i windowed8(__m128i a, __m128i w) noexcept {
    return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(a, w), 1),
                        _mm_srli_epi16(_mm_mullo_epi16(a, w), 15));
}

template <bool kLeft>
void synthesiseBody(const int32_t *tb, int16_t e, __m128i c, const int16_t *window, int32_t half,
                    int16_t *overlap, int16_t *out) noexcept {
    int32_t k = 0;
    for (; k + 8 <= half; k += 8) {
        const __m128i y = windowed8(denormalised8<kLeft>(tb + 2 * k, c), load(window + k));
        store(out + k, _mm_adds_epi16(y, load(overlap + k)));
    }
    const int32_t head = k;
    for (k = 0; k + 8 <= half; k += 8) {
        store(overlap + k,
              windowed8(denormalised8<kLeft>(tb + 2 * (half + k), c), load(window + half + k)));
    }
    synthesiseFrom(tb, e, window, half, head, overlap, out);
}

}  // namespace

void synthesiseSse2(const int32_t *timeBuffer, int16_t e, const int16_t *window, int32_t half,
                    int16_t *overlap, int16_t *out) noexcept {
    if (e >= 0) {
        synthesiseBody<false>(timeBuffer, e, _mm_cvtsi32_si128(e), window, half, overlap, out);
    } else {
        const int32_t n = -static_cast<int32_t>(e) < 16 ? -static_cast<int32_t>(e) : 16;
        synthesiseBody<true>(timeBuffer, e, _mm_cvtsi32_si128(n), window, half, overlap, out);
    }
}

}  // namespace tovra::pipeline

// The versions for this processor, chosen once by the dynamic linker.
extern "C" {
TOVRA_X86_RESOLVER auto tovra_resolve_scale_block() -> decltype(&tovra::pipeline::scaleBlockSse2) {
    return tovra::cpu::hasAvx2() ? tovra::pipeline::scaleBlockAvx2 : tovra::pipeline::scaleBlockSse2;
}
TOVRA_X86_RESOLVER auto tovra_resolve_window_products() -> decltype(&tovra::pipeline::windowProductsSse2) {
    return tovra::cpu::hasAvx2() ? tovra::pipeline::windowProductsAvx2 : tovra::pipeline::windowProductsSse2;
}
TOVRA_X86_RESOLVER auto tovra_resolve_interleave_scaled() -> decltype(&tovra::pipeline::interleaveScaledSse2) {
    return tovra::cpu::hasAvx2() ? tovra::pipeline::interleaveScaledAvx2 : tovra::pipeline::interleaveScaledSse2;
}
TOVRA_X86_RESOLVER auto tovra_resolve_high_pass_fir() -> decltype(&tovra::pipeline::highPassFirSse2) {
    return tovra::cpu::hasAvx2() ? tovra::pipeline::highPassFirAvx2 : tovra::pipeline::highPassFirSse2;
}
TOVRA_X86_RESOLVER auto tovra_resolve_synthesise() -> decltype(&tovra::pipeline::synthesiseSse2) {
    return tovra::cpu::hasAvx2() ? tovra::pipeline::synthesiseAvx2 : tovra::pipeline::synthesiseSse2;
}
}

namespace tovra::pipeline {

void scaleBlockVector(int32_t *x, int32_t count, int32_t s) noexcept
    __attribute__((ifunc("tovra_resolve_scale_block")));
int32_t windowProductsVector(const int16_t *samples, const int16_t *window, int32_t n,
                             int32_t *out) noexcept
    __attribute__((ifunc("tovra_resolve_window_products")));
void interleaveScaledVector(const int32_t *re, int32_t n, int32_t s, int32_t *out) noexcept
    __attribute__((ifunc("tovra_resolve_interleave_scaled")));
void highPassFirVector(const int16_t *in, int32_t n, const int16_t *hist, const int16_t *b,
                       int32_t *out) noexcept __attribute__((ifunc("tovra_resolve_high_pass_fir")));
void synthesiseVector(const int32_t *timeBuffer, int16_t e, const int16_t *window, int32_t half,
                      int16_t *overlap, int16_t *out) noexcept
    __attribute__((ifunc("tovra_resolve_synthesise")));

}  // namespace tovra::pipeline

#endif  // ANR_SIMD_SSE2
