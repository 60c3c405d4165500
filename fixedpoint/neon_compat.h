/* SPDX-License-Identifier: BSD-3-Clause */
// The NEON operations that only A64 has as single instructions, for both
// ARM instruction sets: on aarch64 each is the A64 instruction itself, on
// 32-bit ARM (armv7 with NEON) the same lane results from armv7 NEON
// instructions. The NEON bodies call these and stay one copy for both.
//
//   addAcross, addLongAcross, maxAcross, minAcross   reductions across lanes
//                 (the sum wrapping like ADDV; the long sum exact)
//   mullHigh, mullHighN, mlalHigh, mlalHighN, qdmullHigh, movlHigh,
//   shllHigh<n>   the _high widenings: the upper half of each 128-bit source
//   shrnHigh<n>   a narrowing shift into the upper half beside lo
//   zipLow, zipHigh   ZIP1 and ZIP2
//   atLeastZero   CMGE #0
//   pairMax       pairwise maximum of two registers (lanes of a, then of b)
//   load4, store4   four consecutive registers
//   storeInterleaved4   ST4 of 64-bit elements
//   lookup64      a byte lookup in a 64-byte table, 0 for indices from 64 on
//   SplitTable32, loadSplitTable32, lookupSplit32   a table of 32 entries of
//                 two 16-bit halves and the halves of four lanes' entries
//                 (indices 0..31), zero-extended: on aarch64 one TBL per half
//                 from the halves held as two 64-byte tables; on armv7, where
//                 VTBL works on 8-byte halves and costs more, one load per
//                 lane of the packed 32-bit entries
//
// Only exact integer operations are here: no conversion or rounding mode
// that the two instruction sets define differently.
#pragma once

#include <arm_neon.h>

#include <cstdint>

#define TOVRA_NEON_INLINE [[gnu::always_inline]] inline

namespace tovra::neon {

#if defined(__aarch64__)

TOVRA_NEON_INLINE int32_t addAcross(int32x4_t v) noexcept { return vaddvq_s32(v); }
TOVRA_NEON_INLINE int64_t addAcross(int64x2_t v) noexcept { return vaddvq_s64(v); }
TOVRA_NEON_INLINE int64_t addLongAcross(int32x4_t v) noexcept { return vaddlvq_s32(v); }
TOVRA_NEON_INLINE int16_t maxAcross(int16x8_t v) noexcept { return vmaxvq_s16(v); }
TOVRA_NEON_INLINE int32_t maxAcross(int32x4_t v) noexcept { return vmaxvq_s32(v); }
TOVRA_NEON_INLINE uint32_t maxAcross(uint32x4_t v) noexcept { return vmaxvq_u32(v); }
TOVRA_NEON_INLINE int32_t minAcross(int32x4_t v) noexcept { return vminvq_s32(v); }
TOVRA_NEON_INLINE uint32_t minAcross(uint32x4_t v) noexcept { return vminvq_u32(v); }

TOVRA_NEON_INLINE int32x4_t mullHigh(int16x8_t a, int16x8_t b) noexcept { return vmull_high_s16(a, b); }
TOVRA_NEON_INLINE int64x2_t mullHigh(int32x4_t a, int32x4_t b) noexcept { return vmull_high_s32(a, b); }
TOVRA_NEON_INLINE uint64x2_t mullHigh(uint32x4_t a, uint32x4_t b) noexcept { return vmull_high_u32(a, b); }
TOVRA_NEON_INLINE int32x4_t mullHighN(int16x8_t a, int16_t b) noexcept { return vmull_high_n_s16(a, b); }
TOVRA_NEON_INLINE int64x2_t mullHighN(int32x4_t a, int32_t b) noexcept { return vmull_high_n_s32(a, b); }
TOVRA_NEON_INLINE int32x4_t mlalHigh(int32x4_t acc, int16x8_t a, int16x8_t b) noexcept {
    return vmlal_high_s16(acc, a, b);
}
TOVRA_NEON_INLINE int32x4_t mlalHighN(int32x4_t acc, int16x8_t a, int16_t b) noexcept {
    return vmlal_high_n_s16(acc, a, b);
}
TOVRA_NEON_INLINE int32x4_t qdmullHigh(int16x8_t a, int16x8_t b) noexcept { return vqdmull_high_s16(a, b); }
TOVRA_NEON_INLINE int32x4_t movlHigh(int16x8_t a) noexcept { return vmovl_high_s16(a); }
template <int N>
TOVRA_NEON_INLINE int32x4_t shllHigh(int16x8_t a) noexcept {
    return vshll_high_n_s16(a, N);
}
template <int N>
TOVRA_NEON_INLINE int16x8_t shrnHigh(int16x4_t lo, int32x4_t a) noexcept {
    return vshrn_high_n_s32(lo, a, N);
}
template <int N>
TOVRA_NEON_INLINE int32x4_t shrnHigh(int32x2_t lo, int64x2_t a) noexcept {
    return vshrn_high_n_s64(lo, a, N);
}

TOVRA_NEON_INLINE int16x8_t zipLow(int16x8_t a, int16x8_t b) noexcept { return vzip1q_s16(a, b); }
TOVRA_NEON_INLINE int16x8_t zipHigh(int16x8_t a, int16x8_t b) noexcept { return vzip2q_s16(a, b); }
TOVRA_NEON_INLINE int32x4_t zipLow(int32x4_t a, int32x4_t b) noexcept { return vzip1q_s32(a, b); }
TOVRA_NEON_INLINE int32x4_t zipHigh(int32x4_t a, int32x4_t b) noexcept { return vzip2q_s32(a, b); }

TOVRA_NEON_INLINE uint32x4_t atLeastZero(int32x4_t v) noexcept { return vcgezq_s32(v); }
TOVRA_NEON_INLINE int32x4_t pairMax(int32x4_t a, int32x4_t b) noexcept { return vpmaxq_s32(a, b); }

TOVRA_NEON_INLINE int32x4x4_t load4(const int32_t *p) noexcept { return vld1q_s32_x4(p); }
TOVRA_NEON_INLINE uint8x16x4_t load4(const uint8_t *p) noexcept { return vld1q_u8_x4(p); }
TOVRA_NEON_INLINE void store4(int32_t *p, int32x4x4_t v) noexcept { vst1q_s32_x4(p, v); }
// p need only be 4-byte aligned, as for vst1q_s32.
TOVRA_NEON_INLINE void storeInterleaved4(int32_t *p, int64x2x4_t v) noexcept {
    vst4q_s64(reinterpret_cast<int64_t *>(p), v);
}

TOVRA_NEON_INLINE uint8x16_t lookup64(uint8x16x4_t table, uint8x16_t index) noexcept {
    return vqtbl4q_u8(table, index);
}

struct SplitTable32 {
    uint8x16x4_t high;
    uint8x16x4_t low;
};
// packed[i] = high[i] << 16 | low[i]; aarch64 reads the halves.
TOVRA_NEON_INLINE SplitTable32 loadSplitTable32(const uint32_t * /*packed*/, const uint16_t *high,
                                                const uint16_t *low) noexcept {
    return {vld1q_u8_x4(reinterpret_cast<const uint8_t *>(high)), vld1q_u8_x4(reinterpret_cast<const uint8_t *>(low))};
}
TOVRA_NEON_INLINE uint32x4x2_t lookupSplit32(const SplitTable32 &t, uint32x4_t i) noexcept {
    // Byte indices 2i, 2i + 1 and two past the table (read as 0) in each lane.
    const uint8x16_t index = vreinterpretq_u8_u32(vmlaq_n_u32(vdupq_n_u32(0xFFFF0100u), i, 0x0202));
    return {{vreinterpretq_u32_u8(vqtbl4q_u8(t.high, index)), vreinterpretq_u32_u8(vqtbl4q_u8(t.low, index))}};
}

#else  // armv7 NEON

TOVRA_NEON_INLINE int32_t addAcross(int32x4_t v) noexcept {
    const int32x2_t s = vadd_s32(vget_low_s32(v), vget_high_s32(v));
    return vget_lane_s32(vpadd_s32(s, s), 0);
}
TOVRA_NEON_INLINE int64_t addAcross(int64x2_t v) noexcept {
    return vget_lane_s64(vadd_s64(vget_low_s64(v), vget_high_s64(v)), 0);
}
TOVRA_NEON_INLINE int64_t addLongAcross(int32x4_t v) noexcept {
    const int64x2_t s = vpaddlq_s32(v);
    return vget_lane_s64(vadd_s64(vget_low_s64(s), vget_high_s64(s)), 0);
}
TOVRA_NEON_INLINE int16_t maxAcross(int16x8_t v) noexcept {
    int16x4_t m = vmax_s16(vget_low_s16(v), vget_high_s16(v));
    m = vpmax_s16(m, m);
    return vget_lane_s16(vpmax_s16(m, m), 0);
}
TOVRA_NEON_INLINE int32_t maxAcross(int32x4_t v) noexcept {
    const int32x2_t m = vmax_s32(vget_low_s32(v), vget_high_s32(v));
    return vget_lane_s32(vpmax_s32(m, m), 0);
}
TOVRA_NEON_INLINE uint32_t maxAcross(uint32x4_t v) noexcept {
    const uint32x2_t m = vmax_u32(vget_low_u32(v), vget_high_u32(v));
    return vget_lane_u32(vpmax_u32(m, m), 0);
}
TOVRA_NEON_INLINE int32_t minAcross(int32x4_t v) noexcept {
    const int32x2_t m = vmin_s32(vget_low_s32(v), vget_high_s32(v));
    return vget_lane_s32(vpmin_s32(m, m), 0);
}
TOVRA_NEON_INLINE uint32_t minAcross(uint32x4_t v) noexcept {
    const uint32x2_t m = vmin_u32(vget_low_u32(v), vget_high_u32(v));
    return vget_lane_u32(vpmin_u32(m, m), 0);
}

TOVRA_NEON_INLINE int32x4_t mullHigh(int16x8_t a, int16x8_t b) noexcept {
    return vmull_s16(vget_high_s16(a), vget_high_s16(b));
}
TOVRA_NEON_INLINE int64x2_t mullHigh(int32x4_t a, int32x4_t b) noexcept {
    return vmull_s32(vget_high_s32(a), vget_high_s32(b));
}
TOVRA_NEON_INLINE uint64x2_t mullHigh(uint32x4_t a, uint32x4_t b) noexcept {
    return vmull_u32(vget_high_u32(a), vget_high_u32(b));
}
TOVRA_NEON_INLINE int32x4_t mullHighN(int16x8_t a, int16_t b) noexcept { return vmull_n_s16(vget_high_s16(a), b); }
TOVRA_NEON_INLINE int64x2_t mullHighN(int32x4_t a, int32_t b) noexcept { return vmull_n_s32(vget_high_s32(a), b); }
TOVRA_NEON_INLINE int32x4_t mlalHigh(int32x4_t acc, int16x8_t a, int16x8_t b) noexcept {
    return vmlal_s16(acc, vget_high_s16(a), vget_high_s16(b));
}
TOVRA_NEON_INLINE int32x4_t mlalHighN(int32x4_t acc, int16x8_t a, int16_t b) noexcept {
    return vmlal_n_s16(acc, vget_high_s16(a), b);
}
TOVRA_NEON_INLINE int32x4_t qdmullHigh(int16x8_t a, int16x8_t b) noexcept {
    return vqdmull_s16(vget_high_s16(a), vget_high_s16(b));
}
TOVRA_NEON_INLINE int32x4_t movlHigh(int16x8_t a) noexcept { return vmovl_s16(vget_high_s16(a)); }
template <int N>
TOVRA_NEON_INLINE int32x4_t shllHigh(int16x8_t a) noexcept {
    return vshll_n_s16(vget_high_s16(a), N);
}
template <int N>
TOVRA_NEON_INLINE int16x8_t shrnHigh(int16x4_t lo, int32x4_t a) noexcept {
    return vcombine_s16(lo, vshrn_n_s32(a, N));
}
template <int N>
TOVRA_NEON_INLINE int32x4_t shrnHigh(int32x2_t lo, int64x2_t a) noexcept {
    return vcombine_s32(lo, vshrn_n_s64(a, N));
}

TOVRA_NEON_INLINE int16x8_t zipLow(int16x8_t a, int16x8_t b) noexcept { return vzipq_s16(a, b).val[0]; }
TOVRA_NEON_INLINE int16x8_t zipHigh(int16x8_t a, int16x8_t b) noexcept { return vzipq_s16(a, b).val[1]; }
TOVRA_NEON_INLINE int32x4_t zipLow(int32x4_t a, int32x4_t b) noexcept { return vzipq_s32(a, b).val[0]; }
TOVRA_NEON_INLINE int32x4_t zipHigh(int32x4_t a, int32x4_t b) noexcept { return vzipq_s32(a, b).val[1]; }

TOVRA_NEON_INLINE uint32x4_t atLeastZero(int32x4_t v) noexcept { return vcgeq_s32(v, vdupq_n_s32(0)); }
TOVRA_NEON_INLINE int32x4_t pairMax(int32x4_t a, int32x4_t b) noexcept {
    return vcombine_s32(vpmax_s32(vget_low_s32(a), vget_high_s32(a)), vpmax_s32(vget_low_s32(b), vget_high_s32(b)));
}

TOVRA_NEON_INLINE int32x4x4_t load4(const int32_t *p) noexcept {
    return {{vld1q_s32(p), vld1q_s32(p + 4), vld1q_s32(p + 8), vld1q_s32(p + 12)}};
}
TOVRA_NEON_INLINE uint8x16x4_t load4(const uint8_t *p) noexcept {
    return {{vld1q_u8(p), vld1q_u8(p + 16), vld1q_u8(p + 32), vld1q_u8(p + 48)}};
}
TOVRA_NEON_INLINE void store4(int32_t *p, int32x4x4_t v) noexcept {
    vst1q_s32(p, v.val[0]);
    vst1q_s32(p + 4, v.val[1]);
    vst1q_s32(p + 8, v.val[2]);
    vst1q_s32(p + 12, v.val[3]);
}
// ST4 of 64-bit elements: a0 b0 c0 d0 a1 b1 c1 d1.
TOVRA_NEON_INLINE void storeInterleaved4(int32_t *p, int64x2x4_t v) noexcept {
    const auto pair = [](int64x1_t a, int64x1_t b) { return vreinterpretq_s32_s64(vcombine_s64(a, b)); };
    vst1q_s32(p, pair(vget_low_s64(v.val[0]), vget_low_s64(v.val[1])));
    vst1q_s32(p + 4, pair(vget_low_s64(v.val[2]), vget_low_s64(v.val[3])));
    vst1q_s32(p + 8, pair(vget_high_s64(v.val[0]), vget_high_s64(v.val[1])));
    vst1q_s32(p + 12, pair(vget_high_s64(v.val[2]), vget_high_s64(v.val[3])));
}

// VTBL looks up the first 32 bytes (0 from index 32 on); VTBX then looks
// the index less 32 up in the last 32 and keeps the first result where that
// is out of range, below 32 (wrapped past 223) or from 64 on.
TOVRA_NEON_INLINE uint8x16_t lookup64(uint8x16x4_t table, uint8x16_t index) noexcept {
    const uint8x8x4_t first = {{vget_low_u8(table.val[0]), vget_high_u8(table.val[0]),
                                vget_low_u8(table.val[1]), vget_high_u8(table.val[1])}};
    const uint8x8x4_t last = {{vget_low_u8(table.val[2]), vget_high_u8(table.val[2]),
                               vget_low_u8(table.val[3]), vget_high_u8(table.val[3])}};
    const uint8x8_t k32 = vdup_n_u8(32);
    const uint8x8_t lo = vget_low_u8(index), hi = vget_high_u8(index);
    const uint8x8_t rLo = vtbx4_u8(vtbl4_u8(first, lo), last, vsub_u8(lo, k32));
    const uint8x8_t rHi = vtbx4_u8(vtbl4_u8(first, hi), last, vsub_u8(hi, k32));
    return vcombine_u8(rLo, rHi);
}

struct SplitTable32 {
    const uint32_t *packed;
};
TOVRA_NEON_INLINE SplitTable32 loadSplitTable32(const uint32_t *packed, const uint16_t * /*high*/,
                                                const uint16_t * /*low*/) noexcept {
    return {packed};
}
TOVRA_NEON_INLINE uint32x4x2_t lookupSplit32(const SplitTable32 &t, uint32x4_t i) noexcept {
    uint32x4_t e = vdupq_n_u32(t.packed[vgetq_lane_u32(i, 0)]);
    e = vsetq_lane_u32(t.packed[vgetq_lane_u32(i, 1)], e, 1);
    e = vsetq_lane_u32(t.packed[vgetq_lane_u32(i, 2)], e, 2);
    e = vsetq_lane_u32(t.packed[vgetq_lane_u32(i, 3)], e, 3);
    return {{vshrq_n_u32(e, 16), vandq_u32(e, vdupq_n_u32(0xFFFF))}};
}

#endif

}  // namespace tovra::neon
