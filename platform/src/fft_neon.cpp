// SPDX-License-Identifier: BSD-3-Clause
// NEON version of the transform (aarch64, where NEON is always present, and
// 32-bit ARM built with NEON; the A64-only operations come from the engine's
// fixedpoint/neon_compat.h, which needs nothing but arm_neon.h).
// vqrdmulhq_s32 is the rounded Q31 product exactly, (a * w + 2^30) >> 31,
// for every w but INT32_MIN, which no twiddle is; vrshlq_s32 shifts left,
// or right with rounding half up, without overflow; vhaddq_s32/vhsubq_s32
// are the floors of half the sum and difference.
#if defined(__ARM_NEON)
#include "fixedpoint/neon_compat.h"

#include "fft_vector.h"

namespace vesk::fft {
namespace {

struct NeonOps {
    // A64 has 32 vector registers, armv7 NEON 16 (q0..q15).
#if defined(__aarch64__)
    static constexpr int32_t kRegisters = 32;
#else
    static constexpr int32_t kRegisters = 16;
#endif
    static constexpr int32_t kLanes = 4;
    using R = int32x4_t;
    using Tw = int32x4_t;
    using Count = int32x4_t;  // a shift count in every lane

    VESK_INLINE static R zero() { return vdupq_n_s32(0); }
    VESK_INLINE static R load(const int32_t* p) { return vld1q_s32(p); }
    VESK_INLINE static void store(int32_t* p, R v) { vst1q_s32(p, v); }
    VESK_INLINE static void load4(const int32_t* p, R& a, R& b, R& c, R& d) {
        const int32x4x4_t t = tovra::neon::load4(p);  // one instruction for 16 values
        a = t.val[0];
        b = t.val[1];
        c = t.val[2];
        d = t.val[3];
    }
    VESK_INLINE static R add(R a, R b) { return vaddq_s32(a, b); }
    VESK_INLINE static R sub(R a, R b) { return vsubq_s32(a, b); }
    VESK_INLINE static R mul(R a, Tw w) { return vqrdmulhq_s32(a, w); }
    VESK_INLINE static Tw loadTw(const int32_t* p) { return vld1q_s32(p); }
    VESK_INLINE static Tw dupTw(int32_t w) { return vdupq_n_s32(w); }
    VESK_INLINE static Tw loadDupTw(const int32_t* p) { return vld1q_dup_s32(p); }
#if defined(__aarch64__)
    // The rounded Q31 product by lane kLane of w (SQRDMULH by element).
    template <int kLane>
    VESK_INLINE static R mulLane(R a, R w) {
        return vqrdmulhq_laneq_s32(a, w, kLane);
    }
#endif
    VESK_INLINE static R hadd(R a, R b) { return vhaddq_s32(a, b); }
    VESK_INLINE static R hsub(R a, R b) { return vhsubq_s32(a, b); }
    VESK_INLINE static R reverse(R v) {
#if defined(__aarch64__)
        // One TBL of the bytes instead of REV64 and EXT.
        const uint8x16_t lanes = {12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3};
        return vreinterpretq_s32_u8(vqtbl1q_u8(vreinterpretq_u8_s32(v), lanes));
#else
        const R t = vrev64q_s32(v);
        return vextq_s32(t, t, 2);
#endif
    }
    // The two 64-bit halves exchanged; the imaginary lanes times -1, the
    // low 32 bits of the product being 0 - x exactly.
    VESK_INLINE static R conjReversed(R v) {
        const int32x4_t conj = {1, -1, 1, -1};
        return vmulq_s32(vextq_s32(v, v, 2), conj);
    }
    VESK_INLINE static Count makeCount(int32_t n) { return vdupq_n_s32(n); }
    VESK_INLINE static R shiftLeft(R v, Count n) { return vshlq_s32(v, n); }
    VESK_INLINE static R shiftRight(R v, Count n) { return vrshlq_s32(v, vnegq_s32(n)); }
    VESK_INLINE static R shiftRightAny(R v, Count n) { return vrshlq_s32(v, vnegq_s32(n)); }
    VESK_INLINE static R absWrap(R v) { return vabsq_s32(v); }
    VESK_INLINE static R bitOr(R a, R b) { return vorrq_s32(a, b); }
    VESK_INLINE static InputSummary orPairs(R v) {
        const uint32x4_t u = vreinterpretq_u32_s32(v);
        const uint32x4_t h = vorrq_u32(u, vextq_u32(u, u, 2));
        return {vgetq_lane_u32(h, 0), vgetq_lane_u32(h, 1)};
    }
    VESK_INLINE static void load2(const int32_t* p, R& re, R& im) {
        const int32x4x2_t t = vld2q_s32(p);
        re = t.val[0];
        im = t.val[1];
    }
    VESK_INLINE static void store2(int32_t* p, R re, R im) { vst2q_s32(p, int32x4x2_t{{re, im}}); }
    VESK_INLINE static void loadEven(const int32_t* p, R& re, R& im) {
        const int32x4x4_t t = vld4q_s32(p);
        re = t.val[0];
        im = t.val[2];
    }
    // out[8j + r] = y_r[j]: pairs (y_2i, y_2i+1) of each lane zipped into
    // 64-bit elements, which st4 then interleaves.
    VESK_INLINE static void storeTransposed8(int32_t* p, R y0, R y1, R y2, R y3, R y4, R y5, R y6, R y7) {
#if defined(__aarch64__) && defined(__AARCH64EL__) && defined(__GNUC__)
        storePairs4(p, vzip1q_s32(y0, y1), vzip1q_s32(y2, y3), vzip1q_s32(y4, y5), vzip1q_s32(y6, y7));
        storePairs4(p + 16, vzip2q_s32(y0, y1), vzip2q_s32(y2, y3), vzip2q_s32(y4, y5), vzip2q_s32(y6, y7));
#else
        const auto pairs = [](R a, R b, bool high) {
            return vreinterpretq_s64_s32(high ? tovra::neon::zipHigh(a, b) : tovra::neon::zipLow(a, b));
        };
        tovra::neon::storeInterleaved4(p,
                  int64x2x4_t{{pairs(y0, y1, false), pairs(y2, y3, false), pairs(y4, y5, false), pairs(y6, y7, false)}});
        tovra::neon::storeInterleaved4(p + 16,
                  int64x2x4_t{{pairs(y0, y1, true), pairs(y2, y3, true), pairs(y4, y5, true), pairs(y6, y7, true)}});
#endif
    }
#if defined(__aarch64__) && defined(__AARCH64EL__) && defined(__GNUC__)
    // ST4 of the 64-bit pairs of a, b, c, d. Where registers are scarce (the
    // first pass), GCC builds the four-register operand of vst4q_s64 on the
    // stack and loads it back; named registers keep it in registers.
    VESK_INLINE static void storePairs4(int32_t* p, R a, R b, R c, R d) {
        register R r0 asm("v28") = a;
        register R r1 asm("v29") = b;
        register R r2 asm("v30") = c;
        register R r3 asm("v31") = d;
        asm("st4 {v28.2d - v31.2d}, [%[p]]"
            : "=m"(*reinterpret_cast<int32_t(*)[16]>(p))
            : [p] "r"(p), "w"(r0), "w"(r1), "w"(r2), "w"(r3));
    }
#endif
};

}  // namespace

InputSummary summariseNeon(const int32_t* src, int32_t n) noexcept {
    return VectorFft<NeonOps>::summarise(src, n);
}

void runNeon(const Plan& plan, const int32_t* src, int32_t* dst, int32_t* work) noexcept {
    VectorFft<NeonOps>::run(plan, src, dst, work);
}

}  // namespace vesk::fft
#endif
