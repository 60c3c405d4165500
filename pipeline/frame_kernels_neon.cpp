// SPDX-License-Identifier: BSD-3-Clause
// NEON versions of the analysis-synthesis kernels: the lane operations for
// the loops of frame_kernels_lanes.h. NEON's saturating and de-interleaving
// instructions make several operations single instructions where SSE2
// needs a sequence: the saturating magnitude (the peak is a maximum, not an
// OR), the saturating doubled product (no fix-up pass for -32768 * -32768),
// the rounding narrow, the saturating shift by a signed count, the
// de-interleaving loads and interleaving stores.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_NEON)

#include "pipeline/frame_kernels_lanes.h"

namespace tovra::pipeline {

namespace {

// Register shift counts use the low byte, signed: counts are kept in
// [-32, 31], where a right shift by 32 already gives the sign as the
// clamped floor does.
[[nodiscard]] constexpr int32_t laneCount(int32_t s) noexcept {
    return s < -32 ? -32 : (s > 31 ? 31 : s);
}

struct NeonLanes {
    using I32 = int32x4_t;
    using I16 = int16x8_t;
    using P = int32x4_t;
    static constexpr int32_t kLanes = 4;
    // Sixty-four values a turn from four four-register loads, then single
    // registers.
    static constexpr int32_t kPeakRegisters = 16;
    static constexpr bool kPeakSingles = true;
    static constexpr int32_t kRealsStep = 4;
    static constexpr bool kPeakIsMaximum = true;
    static constexpr bool kProductsSaturate = true;
    static constexpr int32_t kInterleaveStep = 16;

    TOVRA_LANES_INLINE static int32x4_t load32(const int32_t *p) noexcept { return vld1q_s32(p); }
    TOVRA_LANES_INLINE static int16x8_t load16(const int16_t *p) noexcept { return vld1q_s16(p); }
    TOVRA_LANES_INLINE static void store32(int32_t *p, int32x4_t v) noexcept { vst1q_s32(p, v); }
    TOVRA_LANES_INLINE static void store16(int16_t *p, int16x8_t v) noexcept { vst1q_s16(p, v); }
    // Four registers a load or store instruction.
    static constexpr int kGroup = 4;
    TOVRA_LANES_INLINE static void loadGroup(const int32_t *p, int32x4_t (&v)[4]) noexcept {
        const int32x4x4_t a = neon::load4(p);
        v[0] = a.val[0];
        v[1] = a.val[1];
        v[2] = a.val[2];
        v[3] = a.val[3];
    }
    TOVRA_LANES_INLINE static void storeGroup(int32_t *p, const int32x4_t (&v)[4]) noexcept {
        neon::store4(p, {{v[0], v[1], v[2], v[3]}});
    }

    // vqabs is the saturating magnitude itself, so the peak is the exact
    // maximum (at most 2^31 - 1, whose width widthOfOr gives).
    TOVRA_LANES_INLINE static int32x4_t peakZero() noexcept { return vdupq_n_s32(0); }
    TOVRA_LANES_INLINE static int32x4_t magnitude(int32x4_t v) noexcept { return vqabsq_s32(v); }
    TOVRA_LANES_INLINE static int32x4_t peakJoin(int32x4_t a, int32x4_t b) noexcept { return vmaxq_s32(a, b); }
    TOVRA_LANES_INLINE static uint32_t peakBits(int32x4_t acc) noexcept {
        return static_cast<uint32_t>(neon::maxAcross(acc));
    }

    // SSHL: a left shift for a positive count (the caller guarantees the
    // headroom), a flooring right shift for a negative one.
    template <class F>
    TOVRA_LANES_INLINE static void withScale(int32_t s, F &&f) noexcept {
        const int32x4_t c = vdupq_n_s32(laneCount(s));
        f([c](int32x4_t v) TOVRA_LANES_INLINE_LAMBDA { return vshlq_s32(v, c); });
    }

    template <class F>
    TOVRA_LANES_INLINE static void mapReals(int32_t *p, F &&shift) noexcept {
        int32x4x2_t v = vld2q_s32(p);
        v.val[0] = shift(v.val[0]);
        vst2q_s32(p, v);
    }
    TOVRA_LANES_INLINE static int32x4_t reals(const int32_t *p) noexcept { return vld2q_s32(p).val[0]; }

    // vst2 interleaves the zero imaginary parts, kept in the pad's second register.
    using Pad = int32x4x2_t;
    TOVRA_LANES_INLINE static int32x4x2_t zeroPad() noexcept { return {{vdupq_n_s32(0), vdupq_n_s32(0)}}; }
    TOVRA_LANES_INLINE static void storeWithZeros(int32_t *o, int32x4_t v, int32x4x2_t pad) noexcept {
        pad.val[0] = v;
        vst2q_s32(o, pad);
    }
    // Sixteen values: vld2 splits eight into the even and the odd ones, and
    // vst4 of (even, 0, odd, 0) puts each back in its place with a zero after
    // it, two registers of values a load and a store.
    template <class F>
    TOVRA_LANES_INLINE static void interleaveRun(const int32_t *re, int32_t *o, F &&shift,
                                                 int32x4x2_t pad) noexcept {
        for (int h = 0; h < 2; ++h) {
            const int32x4x2_t v = vld2q_s32(re + 8 * h);
            vst4q_s32(o + 16 * h, {{shift(v.val[0]), pad.val[1], shift(v.val[1]), pad.val[1]}});
        }
    }

    // vqdmull is sat32(2 * s * w).
    TOVRA_LANES_INLINE static void products(int16x8_t s, int16x8_t w, int32x4_t &lo,
                                            int32x4_t &hi) noexcept {
        lo = vqdmull_s16(vget_low_s16(s), vget_low_s16(w));
        hi = neon::qdmullHigh(s, w);
    }
    TOVRA_LANES_INLINE static void saturatedProducts(int16x8_t s, int16x8_t w, int32x4_t &lo,
                                                     int32x4_t &hi) noexcept {
        products(s, w, lo, hi);
    }

    // vmull/vmlal and the shift wrap modulo 2^32 like the plain sum.
    struct Fir {
        int16x8_t b0, b1, b2;
    };
    TOVRA_LANES_INLINE static Fir firTaps(const int16_t *b) noexcept {
        return {vdupq_n_s16(b[0]), vdupq_n_s16(b[1]), vdupq_n_s16(b[2])};
    }
    TOVRA_LANES_INLINE static void firBlock(const Fir &t, const int16_t *x0, const int16_t *x1,
                                            const int16_t *x2, int32_t *o) noexcept {
        const int16x8_t v0 = vld1q_s16(x0), v1 = vld1q_s16(x1), v2 = vld1q_s16(x2);
        int32x4_t lo = vmull_s16(vget_low_s16(v0), vget_low_s16(t.b0));
        lo = vmlal_s16(lo, vget_low_s16(v1), vget_low_s16(t.b1));
        lo = vmlal_s16(lo, vget_low_s16(v2), vget_low_s16(t.b2));
        int32x4_t hi = neon::mullHigh(v0, t.b0);
        hi = neon::mlalHigh(hi, v1, t.b1);
        hi = neon::mlalHigh(hi, v2, t.b2);
        vst1q_s32(o, vshlq_n_s32(lo, 4));
        vst1q_s32(o + 4, vshlq_n_s32(hi, 4));
    }

    // vqrshrn by 15 is sat16(floor((y + 2^14) / 2^15)), the rounding done in
    // the wider precision. This is the doubled and rounded value: clamping 2y
    // and 2y + 2^15 to int32 first lands outside int16 on the same side, or
    // at -2^31 + 2^15, which rounds to -32768 as well.
    TOVRA_LANES_INLINE static int16x8_t roundDoubled(int32x4_t a, int32x4_t b) noexcept {
        return vcombine_s16(vqrshrn_n_s32(a, 15), vqrshrn_n_s32(b, 15));
    }

    // SQSHL by -e: a saturating left shift for e < 0, a flooring right shift
    // for e >= 0; vqmovn saturates to 16 bits. Left counts above 16 are cut
    // to 16: any non-zero value shifted by 16 saturates int16 already.
    template <class F>
    TOVRA_LANES_INLINE static void withDenormalise(int16_t e, F &&f) noexcept {
        const int32_t n = -static_cast<int32_t>(e);
        const int32x4_t c = vdupq_n_s32(laneCount(n > 16 ? 16 : n));
        f([c](const int32_t *p) TOVRA_LANES_INLINE_LAMBDA {
            const int32x4x2_t a = vld2q_s32(p), b = vld2q_s32(p + 8);
            return vcombine_s16(vqmovn_s32(vqshlq_s32(a.val[0], c)), vqmovn_s32(vqshlq_s32(b.val[0], c)));
        });
    }

    // The full 32-bit products narrowed by a shift of 15 keep bits 15..30,
    // exactly the plain truncation (vqdmulh would saturate -32768 * -32768).
    TOVRA_LANES_INLINE static int16x8_t windowed(int16x8_t a, int16x8_t w) noexcept {
        return neon::shrnHigh<15>(vshrn_n_s32(vmull_s16(vget_low_s16(a), vget_low_s16(w)), 15),
                                  neon::mullHigh(a, w));
    }

    TOVRA_LANES_INLINE static int16x8_t addSat16(int16x8_t a, int16x8_t b) noexcept { return vqaddq_s16(a, b); }
};

using Lanes = FrameLanes<NeonLanes>;

}  // namespace

TOVRA_FRAME_KERNELS(TOVRA_LANES_DEFINE_NEON)

}  // namespace tovra::pipeline

#endif  // ANR_SIMD_NEON
