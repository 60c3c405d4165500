// NEON versions of the analysis-synthesis kernels. Each block loop is
// followed by the plain loop for the tail, so any length gives the plain
// results.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_NEON)

#include "fixedpoint/basic_ops.h"
#include "pipeline/frame_kernels.h"

using namespace tovra::fx;

namespace tovra::pipeline {

namespace {

// Register shift counts use the low byte, signed: counts are kept in
// [-32, 31], where a right shift by 32 already gives the sign as the
// clamped floor does.
[[nodiscard]] constexpr int32_t laneCount(int32_t s) noexcept {
    return s < -32 ? -32 : (s > 31 ? 31 : s);
}

[[nodiscard]] inline int32_t widthOfMax(int32x4_t m) noexcept { return widthOf(vmaxvq_s32(m)); }

}  // namespace

int32_t peakWidthVector(const int32_t *x, int32_t count) noexcept {
    // vqabs is the saturating magnitude itself, so the maximum is exact.
    // Thirty-two values per turn from two four-register loads.
    int32x4_t m0 = vdupq_n_s32(0), m1 = vdupq_n_s32(0);
    int32_t k = 0;
    for (; k + 32 <= count; k += 32) {
        const int32x4x4_t a = vld1q_s32_x4(x + k), b = vld1q_s32_x4(x + k + 16);
        const int32x4_t a01 = vmaxq_s32(vqabsq_s32(a.val[0]), vqabsq_s32(a.val[1]));
        const int32x4_t a23 = vmaxq_s32(vqabsq_s32(a.val[2]), vqabsq_s32(a.val[3]));
        const int32x4_t b01 = vmaxq_s32(vqabsq_s32(b.val[0]), vqabsq_s32(b.val[1]));
        const int32x4_t b23 = vmaxq_s32(vqabsq_s32(b.val[2]), vqabsq_s32(b.val[3]));
        m0 = vmaxq_s32(m0, vmaxq_s32(a01, a23));
        m1 = vmaxq_s32(m1, vmaxq_s32(b01, b23));
    }
    for (; k + 4 <= count; k += 4) m0 = vmaxq_s32(m0, vqabsq_s32(vld1q_s32(x + k)));
    int32_t m = vmaxvq_s32(vmaxq_s32(m0, m1));
    for (; k < count; ++k) {
        const int32_t a = absSat32(x[k]);
        m = a > m ? a : m;
    }
    return widthOf(m);
}

int32_t peakWidthRealVector(const int32_t *x, int32_t n) noexcept {
    int32x4_t m0 = vdupq_n_s32(0);
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const int32x4x2_t a = vld2q_s32(x + 2 * k);
        const int32x4x2_t b = vld2q_s32(x + 2 * k + 8);
        m0 = vmaxq_s32(m0, vmaxq_s32(vqabsq_s32(a.val[0]), vqabsq_s32(b.val[0])));
    }
    int32_t m = vmaxvq_s32(m0);
    for (; k < n; ++k) {
        const int32_t a = absSat32(x[2 * k]);
        m = a > m ? a : m;
    }
    return widthOf(m);
}

void scaleBlockVector(int32_t *x, int32_t count, int32_t s) noexcept {
    // SSHL: a left shift for a positive count (the caller guarantees the
    // headroom), a flooring right shift for a negative one. Thirty-two
    // values per turn through four-register loads and stores.
    const int32x4_t c = vdupq_n_s32(laneCount(s));
    int32_t k = 0;
    for (; k + 32 <= count; k += 32) {
        int32x4x4_t a = vld1q_s32_x4(x + k), b = vld1q_s32_x4(x + k + 16);
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            a.val[j] = vshlq_s32(a.val[j], c);
            b.val[j] = vshlq_s32(b.val[j], c);
        }
        vst1q_s32_x4(x + k, a);
        vst1q_s32_x4(x + k + 16, b);
    }
    for (; k + 4 <= count; k += 4) vst1q_s32(x + k, vshlq_s32(vld1q_s32(x + k), c));
    for (; k < count; ++k) x[k] = scalePow2(x[k], s);
}

void scaleRealVector(int32_t *x, int32_t n, int32_t s) noexcept {
    const int32x4_t c = vdupq_n_s32(laneCount(s));
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        int32x4x2_t v = vld2q_s32(x + 2 * k);
        v.val[0] = vshlq_s32(v.val[0], c);
        vst2q_s32(x + 2 * k, v);
    }
    for (; k < n; ++k) x[2 * k] = scalePow2(x[2 * k], s);
}

void windowComplexVector(const int16_t *samples, const int16_t *window, int32_t n,
                         int32_t *out) noexcept {
    // vqdmull is sat32(2 * s * w); vst2 interleaves the zero imaginary parts.
    int32x4x2_t lo, hi;
    lo.val[1] = vdupq_n_s32(0);
    hi.val[1] = lo.val[1];
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const int16x8_t s = vld1q_s16(samples + k), w = vld1q_s16(window + k);
        lo.val[0] = vqdmull_s16(vget_low_s16(s), vget_low_s16(w));
        hi.val[0] = vqdmull_high_s16(s, w);
        vst2q_s32(out + 2 * k, lo);
        vst2q_s32(out + 2 * k + 8, hi);
    }
    for (; k < n; ++k) {
        out[2 * k] = sat32(2 * static_cast<int64_t>(samples[k]) * window[k]);
        out[2 * k + 1] = 0;
    }
}

void highPassFirVector(const int16_t *in, int32_t n, const int16_t *hist, const int16_t *b,
                       int32_t *out) noexcept {
    // vmull/vmlal and the shift wrap modulo 2^32 like the plain sum.
    const int16x8_t b0 = vdupq_n_s16(b[0]), b1 = vdupq_n_s16(b[1]), b2 = vdupq_n_s16(b[2]);
    // Eight outputs from x[i], x[i-1] and x[i-2] at x0, x1 and x2.
    const auto block = [&](const int16_t *x0, const int16_t *x1, const int16_t *x2, int32_t *o) {
        const int16x8_t v0 = vld1q_s16(x0), v1 = vld1q_s16(x1), v2 = vld1q_s16(x2);
        int32x4_t lo = vmull_s16(vget_low_s16(v0), vget_low_s16(b0));
        lo = vmlal_s16(lo, vget_low_s16(v1), vget_low_s16(b1));
        lo = vmlal_s16(lo, vget_low_s16(v2), vget_low_s16(b2));
        int32x4_t hi = vmull_high_s16(v0, b0);
        hi = vmlal_high_s16(hi, v1, b1);
        hi = vmlal_high_s16(hi, v2, b2);
        vst1q_s32(o, vshlq_n_s32(lo, 4));
        vst1q_s32(o + 4, vshlq_n_s32(hi, 4));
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
    // vqrshrn by 15 is sat16(floor((y + 2^14) / 2^15)), the rounding done in
    // the wider precision. This is the doubled and rounded value: clamping 2y
    // and 2y + 2^15 to int32 first lands outside int16 on the same side, or
    // at -2^31 + 2^15, which rounds to -32768 as well.
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        vst1q_s16(out + k, vcombine_s16(vqrshrn_n_s32(vld1q_s32(y + k), 15),
                                        vqrshrn_n_s32(vld1q_s32(y + k + 4), 15)));
    }
    for (; k < n; ++k)
        out[k] = static_cast<int16_t>(addSat32(shlSat32(y[k], 1), 32768) >> 16);
}

int32_t windowProductsVector(const int16_t *samples, const int16_t *window, int32_t n,
                             int32_t *out) noexcept {
    // vqdmull is sat32(2 * s * w) and vqabs the saturating magnitude.
    int32x4_t m = vdupq_n_s32(0);
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const int16x8_t s = vld1q_s16(samples + k), w = vld1q_s16(window + k);
        const int32x4_t lo = vqdmull_s16(vget_low_s16(s), vget_low_s16(w));
        const int32x4_t hi = vqdmull_high_s16(s, w);
        m = vmaxq_s32(m, vmaxq_s32(vqabsq_s32(lo), vqabsq_s32(hi)));
        vst1q_s32(out + k, lo);
        vst1q_s32(out + k + 4, hi);
    }
    int32_t peak = vmaxvq_s32(m);
    for (; k < n; ++k) {
        const int32_t p = sat32(2 * static_cast<int64_t>(samples[k]) * window[k]);
        out[k] = p;
        const int32_t a = absSat32(p);
        peak = a > peak ? a : peak;
    }
    return widthOf(peak);
}

void interleaveScaledVector(const int32_t *re, int32_t n, int32_t s, int32_t *out) noexcept {
    int32x4x2_t v;
    v.val[1] = vdupq_n_s32(0);
    const int32x4_t c = vdupq_n_s32(laneCount(s));
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        v.val[0] = vshlq_s32(vld1q_s32(re + k), c);
        vst2q_s32(out + 2 * k, v);
    }
    for (; k < n; ++k) {
        out[2 * k] = scalePow2(re[k], s);
        out[2 * k + 1] = 0;
    }
}

void denormaliseVector(const int32_t *in, int16_t e, int32_t count, int16_t *out) noexcept {
    // SQSHL by -e: a saturating left shift for e < 0, a flooring right shift
    // for e >= 0; vqmovn saturates to 16 bits. Left counts above 16 are cut
    // to 16: any non-zero value shifted by 16 saturates int16 already.
    const int32_t n = -static_cast<int32_t>(e);
    const int32x4_t c = vdupq_n_s32(laneCount(n > 16 ? 16 : n));
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const int32x4x2_t a = vld2q_s32(in + 2 * k);
        const int32x4x2_t b = vld2q_s32(in + 2 * k + 8);
        vst1q_s16(out + k, vcombine_s16(vqmovn_s32(vqshlq_s32(a.val[0], c)),
                                        vqmovn_s32(vqshlq_s32(b.val[0], c))));
    }
    for (; k < count; ++k) out[k] = sat16(lShr(in[2 * k], e));
}

void windowPostVector(const int16_t *in, const int16_t *window, int32_t n, int16_t *out) noexcept {
    // The full 32-bit products narrowed by a shift of 15 keep bits 15..30,
    // exactly the plain truncation (vqdmulh would saturate -32768 * -32768).
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const int16x8_t a = vld1q_s16(in + k), w = vld1q_s16(window + k);
        const int32x4_t lo = vmull_s16(vget_low_s16(a), vget_low_s16(w));
        const int32x4_t hi = vmull_high_s16(a, w);
        vst1q_s16(out + k, vshrn_high_n_s32(vshrn_n_s32(lo, 15), hi, 15));
    }
    for (; k < n; ++k)
        out[k] = static_cast<int16_t>((static_cast<int32_t>(in[k]) * window[k]) >> 15);
}

void overlapAddVector(int16_t *overlap, const int16_t *frame, int32_t offset, int32_t n,
                      int16_t *out) noexcept {
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        vst1q_s16(out + k, vqaddq_s16(vld1q_s16(frame + k), vld1q_s16(overlap + k)));
        vst1q_s16(overlap + k, vld1q_s16(frame + offset + k));
    }
    for (; k < n; ++k) {
        out[k] = sat16(static_cast<int32_t>(frame[k]) + overlap[k]);
        overlap[k] = frame[offset + k];
    }
}

void synthesiseVector(const int32_t *timeBuffer, int16_t e, const int16_t *window, int32_t half,
                      int16_t *overlap, int16_t *out) noexcept {
    // As denormaliseVector, then windowPostVector, then vqadd for overlap-add.
    const int32_t n = -static_cast<int32_t>(e);
    const int32x4_t c = vdupq_n_s32(laneCount(n > 16 ? 16 : n));
    const auto synth8 = [&](int32_t k) {
        const int32x4x2_t a = vld2q_s32(timeBuffer + 2 * k);
        const int32x4x2_t b = vld2q_s32(timeBuffer + 2 * k + 8);
        const int16x8_t x = vcombine_s16(vqmovn_s32(vqshlq_s32(a.val[0], c)),
                                         vqmovn_s32(vqshlq_s32(b.val[0], c)));
        const int16x8_t w = vld1q_s16(window + k);
        return vshrn_high_n_s32(vshrn_n_s32(vmull_s16(vget_low_s16(x), vget_low_s16(w)), 15),
                                vmull_high_s16(x, w), 15);
    };
    int32_t k = 0;
    for (; k + 8 <= half; k += 8) vst1q_s16(out + k, vqaddq_s16(synth8(k), vld1q_s16(overlap + k)));
    const int32_t head = k;
    for (k = 0; k + 8 <= half; k += 8) vst1q_s16(overlap + k, synth8(half + k));
    synthesiseFrom(timeBuffer, e, window, half, head, overlap, out);
}

}  // namespace tovra::pipeline

#endif  // ANR_SIMD_NEON
