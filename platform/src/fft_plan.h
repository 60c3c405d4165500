/* SPDX-License-Identifier: BSD-3-Clause */
// How one transform call runs: which path, and where its values are
// shifted so that no 32-bit sum can overflow while as many low bits as
// possible are kept.
//
// The transform is a self-sorting (Stockham) FFT in decimation in
// frequency: radix-8 passes of length n = N, N/8, N/64, ..., each reading
// one buffer and writing another, and an order that is not a multiple of 3
// ends with one radix-4 or radix-2 pass (order 9: 8 x 8 x 8; order 8:
// 8 x 8 x 4; order 7: 8 x 8 x 2). A forward
// transform of real data (all imaginary parts zero, with the headroom the
// caller promises) runs as a complex transform of half the length on the
// even and odd samples, followed by a split step.
//
// Scaling. Every value a pass reads is first shifted by the pass's load
// shift (left, or right with rounding half up); the last pass's results
// are shifted by the final shift on their way out (right with rounding,
// or left with saturation). The shifts come from a bound on the magnitude
// of the complex values, kept in half-bits: b means |value| < 2^(b/2).
// The input bound follows from the largest component m of the input:
// m < 2^(31 - h) with h = norm(m), so |value| <= sqrt(2) m < 2^((63 - 2h)/2).
// A radix-8 pass multiplies the bound by 8 (6 half-bits), a radix-4 pass
// by 4, a radix-2 pass by 2; a twiddle product keeps it (|w| <= 1, plus a rounding unit that the
// half-bit of margin below 2^31 absorbs). Before each pass the values are
// shifted right just far enough that its results stay within 2^30.5, so
// every sum of the pass fits int32.
//
// The input is first shifted left by up to 4 bits where the bound allows:
// the early passes then round their twiddle products at 1/16 of the unit
// they would have otherwise, and the later passes shift the values back.
// The inverse's 1/N is its final shift, one rounding of the last sums.
#pragma once

#include <cstdint>

namespace vesk::fft {

inline constexpr int32_t kMaxPasses = 3;   // order 7..9: two radix-8 passes and one more
inline constexpr int32_t kBoundLimit = 61;  // half-bits: every pass result below 2^30.5
inline constexpr int32_t kHeadStart = 4;

struct Plan {
    int32_t order = 0;        // of the complex transform that runs (order - 1 on the real path)
    int32_t passes = 0;       // ceil(order / 3)
    bool inverse = false;
    bool realInput = false;   // forward of real data: half length plus split step
    int32_t bits[kMaxPasses] = {};       // log2 of each pass's radix: 3, or 2 or 1 for the last
    int32_t loadShift[kMaxPasses] = {};  // > 0 left, < 0 right with rounding
    int32_t finalShift = 0;   // > 0 right with rounding, < 0 left with saturation
    int32_t lastNeed = 0;     // bits the last pass's load shift takes off to keep its sums in int32
    bool wideLast = false;    // the last pass sums in 64 bits instead (lastNeed not taken off)
};

// Norm of an unsigned OR of absolute values: the leading zeros after the
// sign bit, 31 for 0, 0 when bit 31 is set (|INT32_MIN|).
[[nodiscard]] constexpr int32_t headroomOf(uint32_t orOfAbs) noexcept {
    if (orOfAbs == 0) return 31;
    if (orOfAbs >= 0x80000000u) return 0;
    return __builtin_clz(orOfAbs) - 1;
}
static_assert(headroomOf(0) == 31 && headroomOf(1) == 30 && headroomOf(0x3FFFFFu) == 9);
static_assert(headroomOf(0x400000u) == 8 && headroomOf(0x7FFFFFFFu) == 0 && headroomOf(0x80000000u) == 0);

// The passes of a complex transform of 2^order points with input headroom
// h; targetScale is the log2 scale the output must have relative to the
// unscaled transform (0 forward, -order inverse).
[[nodiscard]] constexpr Plan makePlan(int32_t order, int32_t h, bool inverse, int32_t targetScale,
                                      int32_t headStart) noexcept {
    Plan plan;
    plan.order = order;
    plan.passes = (order + 2) / 3;
    plan.inverse = inverse;
    int32_t bound = 63 - 2 * h;  // half-bits
    // Initial shift: left by up to the head start where the bound allows,
    // right when the input itself is above the limit (no headroom at all).
    const int32_t room = kBoundLimit - bound;
    int32_t start = room >= 0 ? room / 2 : -((1 - room) / 2);  // floor(room / 2)
    if (start > headStart) start = headStart;
    bound += 2 * start;
    int32_t scale = start;
    // A fixed count of steps, the passes a plan does not have left at 0, so
    // that the loop unrolls.
    for (int32_t k = 0; k < kMaxPasses; ++k) {
        if (k >= plan.passes) break;
        plan.bits[k] = k < plan.passes - 1 ? 3 : order - 3 * k;
        const int32_t growth = 2 * plan.bits[k];
        const int32_t excess = bound + growth - kBoundLimit;
        const int32_t need = excess > 0 ? (excess + 1) / 2 : 0;
        plan.loadShift[k] = (k == 0 ? start : 0) - need;
        bound += growth - 2 * need;
        scale -= need;
        plan.lastNeed = need;
    }
    plan.finalShift = scale - targetScale;
    return plan;
}

// The same plan with its last pass summing in 64 bits: nothing is shifted
// off before the last pass, and the final shift takes it all (with one
// rounding, or with saturation when it is a left shift).
[[nodiscard]] constexpr Plan widenLast(Plan plan) noexcept {
    plan.loadShift[plan.passes - 1] += plan.lastNeed;
    plan.finalShift += plan.lastNeed;
    plan.lastNeed = 0;
    plan.wideLast = true;
    return plan;
}

// The engine's calls. Forward of real data at order 9 (h = 9): the
// 256-point transform (8 x 8 x 4) shifts left by 4, back by 2 before each
// of its later passes, and ends unscaled.
inline constexpr Plan kForward9 = makePlan(8, 9, false, 0, kHeadStart);
static_assert(kForward9.passes == 3 && kForward9.bits[2] == 2);
static_assert(kForward9.loadShift[0] == 4 && kForward9.loadShift[1] == -2 && kForward9.loadShift[2] == -2 &&
              kForward9.finalShift == 0);
// Forward of real data at order 8 (h = 8), a 128-point transform (8 x 8 x 2).
inline constexpr Plan kForward8 = makePlan(7, 8, false, 0, kHeadStart);
static_assert(kForward8.bits[2] == 1);
static_assert(kForward8.loadShift[0] == 4 && kForward8.loadShift[1] == -3 && kForward8.loadShift[2] == -1 &&
              kForward8.finalShift == 0);
// Inverse at order 9 (h = 9): the same head start, back by 2 and 3 before
// the later passes, and the remaining 1/256 at the end.
inline constexpr Plan kInverse9 = makePlan(9, 9, true, -9, kHeadStart);
static_assert(kInverse9.bits[2] == 3);
static_assert(kInverse9.loadShift[0] == 4 && kInverse9.loadShift[1] == -2 && kInverse9.loadShift[2] == -3 &&
              kInverse9.finalShift == 8);
inline constexpr Plan kInverse8 = makePlan(8, 8, true, -8, kHeadStart);
static_assert(kInverse8.loadShift[0] == 4 && kInverse8.loadShift[1] == -3 && kInverse8.loadShift[2] == -2 &&
              kInverse8.finalShift == 7);
// No headroom at all: a right shift before the first pass, and the result
// is brought back with saturation.
inline constexpr Plan kNoHeadroom = makePlan(9, 0, false, 0, kHeadStart);
static_assert(kNoHeadroom.loadShift[0] < 0 && kNoHeadroom.finalShift < 0);
// The shortest orders: one pass.
static_assert(makePlan(1, 30, false, 0, kHeadStart).passes == 1 && makePlan(2, 29, false, 0, kHeadStart).bits[0] == 2);
static_assert(makePlan(3, 28, false, 0, kHeadStart).passes == 1 && makePlan(4, 27, false, 0, kHeadStart).bits[1] == 1);

}  // namespace vesk::fft
