// SPDX-License-Identifier: BSD-3-Clause
// NEON version of the divisions (fixedpoint/fixedpoint_kernels.h): four quotients at a
// time with divideQ's steps per lane, the sign-count normalisation, the
// table seed, both Newton-Raphson refinements, the truncating products and
// the final saturating shift.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_NEON)

#include <cstddef>

#include "fixedpoint/division.h"
#include "fixedpoint/fixedpoint_kernels.h"

namespace tovra::fx {

namespace {

// low32((a * b) >> s) for 0 < s <= 32 per lane: the narrowing shift keeps
// bits s..s+31 of the exact 64-bit products.
template <int S>
[[nodiscard]] inline int32x4_t mulShrLow(int32x4_t a, int32x4_t b) noexcept {
    const int32x2_t lo = vshrn_n_s64(vmull_s32(vget_low_s32(a), vget_low_s32(b)), S);
    return neon::shrnHigh<S>(lo, neon::mullHigh(a, b));
}

// Four quotients. qm30 is q - 30.
[[nodiscard]] inline int32x4_t quotient4(int32x4_t num, int32x4_t den, int32x4_t qm30) noexcept {
    // D = |den * 2^a|, |-2^31| clamped to 2^31 - 1 (the saturating absolute
    // value); den = 0 gives a = 31 and D = 0, as leadingSigns32 does.
    const int32x4_t a = vclsq_s32(den);
    const int32x4_t D = vqabsq_s32(vshlq_s32(den, a));

    // The seed, one table load per lane (D >> 23 is 128..255, or 0).
    const uint32x4_t idx = vandq_u32(vshrq_n_u32(vreinterpretq_u32_s32(D), 23), vdupq_n_u32(127));
    int32x4_t r0 = vdupq_n_s32(0);
    r0 = vld1q_lane_s32(&kInvQ30[vgetq_lane_u32(idx, 0)], r0, 0);
    r0 = vld1q_lane_s32(&kInvQ30[vgetq_lane_u32(idx, 1)], r0, 1);
    r0 = vld1q_lane_s32(&kInvQ30[vgetq_lane_u32(idx, 2)], r0, 2);
    r0 = vld1q_lane_s32(&kInvQ30[vgetq_lane_u32(idx, 3)], r0, 3);

    // (t * r) >> 38 is ((t * r) >> 31) >> 7 (nested floors), and the doubling
    // high-half multiply gives (t * r) >> 31 exactly: r > 0, so the one
    // saturating case (both -2^31) never occurs. r1 stays far inside int32
    // (see detail::reciprocalQ31); r2 can reach 2^31, which the saturating
    // subtraction clamps to 2^31 - 1 like the scalar form.
    const int32x4_t t0 = mulShrLow<23>(D, r0);
    const int32x4_t r1 = vsubq_s32(r0, vshrq_n_s32(vqdmulhq_s32(t0, r0), 7));
    const int32x4_t t1 = mulShrLow<24>(D, r1);
    const int32x4_t r2 = vqsubq_s32(r1, vshrq_n_s32(vqdmulhq_s32(t1, r1), 6));

    // N = |num * 2^(b-1)| <= 2^30; R0 = (N * r2) >> 31 with both factors >= 0.
    const int32x4_t b = vclsq_s32(num);
    const int32x4_t N = vabsq_s32(vshrq_n_s32(vshlq_s32(num, b), 1));
    const int32x4_t R0 = vqdmulhq_s32(N, r2);

    // Negated where the signs differ and den != 0.
    const int32x4_t neg = vandq_s32(vshrq_n_s32(veorq_s32(num, den), 31),
                                    vreinterpretq_s32_u32(vtstq_s32(den, den)));
    const int32x4_t R = vsubq_s32(veorq_s32(R0, neg), neg);

    // e = q - 30 - (b - 1) + a in 16 bits. Taking e - 1 = q - 30 + a - b into
    // 16 bits and adding 1 back gives e for every count except -32768, which
    // becomes +32768: the saturating left shift the engine's right shift makes
    // of it. Clamped to +-32, the saturating shift (flooring for negative
    // counts) gives every result: any R != 0 saturates from 32 up, and a
    // right shift by 32 leaves R's sign like one by 31.
    const int32x4_t em1 = vaddq_s32(qm30, vsubq_s32(a, b));
    int32x4_t e = vaddq_s32(vshrq_n_s32(vshlq_n_s32(em1, 16), 16), vdupq_n_s32(1));
    e = vminq_s32(vmaxq_s32(e, vdupq_n_s32(-32)), vdupq_n_s32(32));
    return vqshlq_s32(R, e);
}

}  // namespace

void divideEachNeon(const int32_t *num, const int32_t *den, int16_t q, int32_t *out,
                    int32_t n) noexcept {
    const int32x4_t qm30 = vdupq_n_s32(int32_t{q} - 30);
    int32_t k = 0;
    for (; k + 4 <= n; k += 4)
        vst1q_s32(out + k, quotient4(vld1q_s32(num + k), vld1q_s32(den + k), qm30));
    for (; k < n; ++k) out[k] = divideQ(num[k], den[k], q);
}

}  // namespace tovra::fx

#endif  // ANR_SIMD_NEON
