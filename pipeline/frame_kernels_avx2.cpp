// AVX2 versions of analysis-synthesis kernels (x86-64): compiled for AVX2
// and taken at load time on processors that have it, in place of the SSE2
// ones (fixedpoint/cpu_features.h). Same results as the plain loops.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_SSE2)
#include <immintrin.h>

#include "fixedpoint/basic_ops.h"
#include "pipeline/frame_kernels.h"

using namespace tovra::fx;

namespace tovra::pipeline {

namespace {

[[nodiscard]] inline __m256i load(const void *p) noexcept {
    return _mm256_loadu_si256(static_cast<const __m256i *>(p));
}
inline void store(void *p, __m256i v) noexcept { _mm256_storeu_si256(static_cast<__m256i *>(p), v); }

[[nodiscard]] inline uint32_t orAcross(__m256i v) noexcept {
    __m128i x = _mm_or_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_or_si128(x, _mm_shuffle_epi32(x, 0x4E));
    x = _mm_or_si128(x, _mm_shuffle_epi32(x, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}

[[nodiscard]] constexpr uint32_t magnitudeBits(int32_t x) noexcept {
    return x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
}

}  // namespace

// Width of the largest magnitude: the OR of wrapping absolute values
// (vpabsd leaves -2^31 as 0x80000000, which widthOfOr counts as 31).
int32_t peakWidthAvx2(const int32_t *x, int32_t count) noexcept {
    __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
    int32_t k = 0;
    for (; k + 32 <= count; k += 32) {
        const auto at = [x, k](int32_t i) {
            return _mm256_abs_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + k + i)));
        };
        acc0 = _mm256_or_si256(acc0, _mm256_or_si256(at(0), at(8)));
        acc1 = _mm256_or_si256(acc1, _mm256_or_si256(at(16), at(24)));
    }
    __m128i v = _mm_or_si128(_mm256_castsi256_si128(_mm256_or_si256(acc0, acc1)),
                             _mm256_extracti128_si256(_mm256_or_si256(acc0, acc1), 1));
    v = _mm_or_si128(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_or_si128(v, _mm_shuffle_epi32(v, 0xB1));
    uint32_t bits = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    for (; k < count; ++k) bits |= x[k] < 0 ? 0u - static_cast<uint32_t>(x[k]) : static_cast<uint32_t>(x[k]);
    return widthOfOr(bits);
}

void scaleBlockAvx2(int32_t *x, int32_t count, int32_t s) noexcept {
    int32_t k = 0;
    // A left shift where the caller guarantees the headroom, as scalePow2;
    // an arithmetic right shift by 32 or more gives the sign, as the clamped
    // floor does.
    const auto blocks = [&](auto shift) {
        for (; k + 32 <= count; k += 32) {
#pragma GCC unroll 4
            for (int32_t j = 0; j < 32; j += 8) store(x + k + j, shift(load(x + k + j)));
        }
        for (; k + 8 <= count; k += 8) store(x + k, shift(load(x + k)));
    };
    if (s >= 0) {
        const __m128i c = _mm_cvtsi32_si128(s);
        blocks([c](__m256i v) { return _mm256_sll_epi32(v, c); });
    } else {
        const __m128i c = _mm_cvtsi32_si128(-s);
        blocks([c](__m256i v) { return _mm256_sra_epi32(v, c); });
    }
    for (; k < count; ++k) x[k] = scalePow2(x[k], s);
}

int32_t windowProductsAvx2(const int16_t *samples, const int16_t *window, int32_t n,
                           int32_t *out) noexcept {
    __m256i acc = _mm256_setzero_si256();
    int32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        // 64-bit blocks 0, 2, 1, 3: the per-half unpacks then take values
        // 0..7 and 8..15 in order. Each value paired with itself gives
        // 2 * s * w per pair sum, wrapping to -2^31 only for -32768 * -32768
        // (which sets bit 31, width 31 like 2^31 - 1).
        const __m256i s = _mm256_permute4x64_epi64(load(samples + k), 0xD8);
        const __m256i w = _mm256_permute4x64_epi64(load(window + k), 0xD8);
        const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(s, s), _mm256_unpacklo_epi16(w, w));
        const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(s, s), _mm256_unpackhi_epi16(w, w));
        acc = _mm256_or_si256(acc, _mm256_or_si256(_mm256_abs_epi32(lo), _mm256_abs_epi32(hi)));
        store(out + k, lo);
        store(out + k + 8, hi);
    }
    uint32_t bits = orAcross(acc);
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

void interleaveScaledAvx2(const int32_t *re, int32_t n, int32_t s, int32_t *out) noexcept {
    int32_t k = 0;
    // Each scaled value widened with a zero above it: the value and a zero
    // imaginary part.
    const auto blocks = [&](auto shift) {
        for (; k + 8 <= n; k += 8) {
            const __m256i a = shift(load(re + k));
            store(out + 2 * k, _mm256_cvtepu32_epi64(_mm256_castsi256_si128(a)));
            store(out + 2 * k + 8, _mm256_cvtepu32_epi64(_mm256_extracti128_si256(a, 1)));
        }
    };
    if (s >= 0) {
        const __m128i c = _mm_cvtsi32_si128(s);
        blocks([c](__m256i v) { return _mm256_sll_epi32(v, c); });
    } else {
        const __m128i c = _mm_cvtsi32_si128(-s);
        blocks([c](__m256i v) { return _mm256_sra_epi32(v, c); });
    }
    for (; k < n; ++k) {
        out[2 * k] = scalePow2(re[k], s);
        out[2 * k + 1] = 0;
    }
}

void highPassFirAvx2(const int16_t *in, int32_t n, const int16_t *hist, const int16_t *b,
                     int32_t *out) noexcept {
    // Pairs (x[i], x[i-1]) against (b0, b1) and (x[i-2], 0) against (b2, 0)
    // give the sum in 32-bit lanes, modulo 2^32 like the plain sum.
    const __m256i b01 = _mm256_set1_epi32(static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<uint16_t>(b[0])) |
        (static_cast<uint32_t>(static_cast<uint16_t>(b[1])) << 16)));
    const __m256i b2 = _mm256_set1_epi32(static_cast<uint16_t>(b[2]));
    const __m256i zero = _mm256_setzero_si256();
    // Sixteen outputs from x[i], x[i-1] and x[i-2] at x0, x1 and x2; the
    // 64-bit blocks taken 0, 2, 1, 3 so that the per-half unpacks give
    // outputs 0..7 and 8..15 in order.
    const auto block = [&](const int16_t *x0, const int16_t *x1, const int16_t *x2, int32_t *o) {
        const __m256i v0 = _mm256_permute4x64_epi64(load(x0), 0xD8);
        const __m256i v1 = _mm256_permute4x64_epi64(load(x1), 0xD8);
        const __m256i v2 = _mm256_permute4x64_epi64(load(x2), 0xD8);
        const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(v0, v1), b01),
                                            _mm256_madd_epi16(_mm256_unpacklo_epi16(v2, zero), b2));
        const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(v0, v1), b01),
                                            _mm256_madd_epi16(_mm256_unpackhi_epi16(v2, zero), b2));
        store(o, _mm256_slli_epi32(lo, 4));
        store(o + 8, _mm256_slli_epi32(hi, 4));
    };
    if (n < 16) {
        highPassFirPlain(in, n, hist, b, out);
        return;
    }
    // The first block reads the history: its inputs are copied behind it.
    int16_t first[18] = {hist[1], hist[0]};
    for (int32_t i = 0; i < 16; ++i) first[i + 2] = in[i];
    block(first + 2, first + 1, first, out);
    int32_t i = 16;
    for (; i + 16 <= n; i += 16) block(in + i, in + i - 1, in + i - 2, out + i);
    if (i < n) {
        const int16_t tailHist[2] = {in[i - 1], in[i - 2]};
        highPassFirPlain(in + i, n - i, tailHist, b, out + i);
    }
}

namespace {

// Sixteen de-normalised samples from the real parts at p, as the SSE2
// version computes them (a flooring right shift by c, or a left shift by c
// of the values first saturated to int16, c <= 16; then saturated). The
// per-half shuffles and packs leave 32-bit pairs of samples in the order
// 0, 2, 4, 6, 1, 3, 5, 7; one permutation puts them back.
template <bool kLeft>
[[nodiscard]] inline __m256i denormalised16(const int32_t *p, __m128i c) noexcept {
    const auto reals = [](__m256i a, __m256i b) {
        return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b),
                                                     _MM_SHUFFLE(2, 0, 2, 0)));
    };
    const __m256i r0 = reals(load(p), load(p + 8)), r1 = reals(load(p + 16), load(p + 24));
    __m256i v;
    if constexpr (kLeft) {
        const __m256i sat = _mm256_packs_epi32(r0, r1);
        const __m256i lo = _mm256_srai_epi32(_mm256_unpacklo_epi16(sat, sat), 16);
        const __m256i hi = _mm256_srai_epi32(_mm256_unpackhi_epi16(sat, sat), 16);
        v = _mm256_packs_epi32(_mm256_sll_epi32(lo, c), _mm256_sll_epi32(hi, c));
    } else {
        v = _mm256_packs_epi32(_mm256_sra_epi32(r0, c), _mm256_sra_epi32(r1, c));
    }
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Bits 15..30 of the products a * w.
[[nodiscard]] inline __m256i windowed16(__m256i a, __m256i w) noexcept {
    return _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epi16(a, w), 1),
                           _mm256_srli_epi16(_mm256_mullo_epi16(a, w), 15));
}

template <bool kLeft>
void synthesiseBody(const int32_t *tb, int16_t e, __m128i c, const int16_t *window, int32_t half,
                    int16_t *overlap, int16_t *out) noexcept {
    int32_t k = 0;
    for (; k + 16 <= half; k += 16) {
        const __m256i y = windowed16(denormalised16<kLeft>(tb + 2 * k, c), load(window + k));
        store(out + k, _mm256_adds_epi16(y, load(overlap + k)));
    }
    const int32_t head = k;
    for (k = 0; k + 16 <= half; k += 16) {
        store(overlap + k,
              windowed16(denormalised16<kLeft>(tb + 2 * (half + k), c), load(window + half + k)));
    }
    synthesiseFrom(tb, e, window, half, head, overlap, out);
}

}  // namespace

void synthesiseAvx2(const int32_t *timeBuffer, int16_t e, const int16_t *window, int32_t half,
                    int16_t *overlap, int16_t *out) noexcept {
    if (e >= 0) {
        synthesiseBody<false>(timeBuffer, e, _mm_cvtsi32_si128(e), window, half, overlap, out);
    } else {
        const int32_t n = -static_cast<int32_t>(e) < 16 ? -static_cast<int32_t>(e) : 16;
        synthesiseBody<true>(timeBuffer, e, _mm_cvtsi32_si128(n), window, half, overlap, out);
    }
}

}  // namespace tovra::pipeline
#endif
