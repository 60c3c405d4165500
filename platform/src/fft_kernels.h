/* SPDX-License-Identifier: BSD-3-Clause */
// The transform's kernels: the plain reference and the vector versions
// (NEON on aarch64 and 32-bit ARM with NEON; SSE4.1 and AVX2 on x86-64,
// chosen at load time; SIMD128 in WebAssembly built with it). Every
// version computes exactly the plain results for every plan and input; the
// tests compare them bit for bit.
//
// Buffers: src and dst are interleaved complex int32 of the call's full
// length (2^order of the call); work is scratch of kWorkInts int32, half
// of the longest transform, so that the caller's stack carries no second
// full-length buffer. Split buffers hold N real parts followed by N
// imaginary parts. The real path's two buffers are the halves of dst (work
// may be null); a complex plan whose split buffer fits work ping-pongs
// between work and dst; the complex plans of the longest order run routed
// (see runRoutedPlain).
#pragma once

#include <cstdint>

#include "fft_plan.h"
#include "fft_twiddles.h"

namespace vesk::fft {

// OR of the absolute values (|INT32_MIN| as 2^31) of the real and of the
// imaginary parts of n complex values.
struct InputSummary {
    uint32_t orAbsRe = 0;
    uint32_t orAbsIm = 0;
};

// Rounded Q31 product, (a * w + 2^30) >> 31. w is never INT32_MIN, so the
// result always fits int32.
[[nodiscard]] constexpr int32_t mulQ31(int32_t a, int32_t w) noexcept {
    return static_cast<int32_t>((int64_t{a} * w + (int64_t{1} << 30)) >> 31);
}
static_assert(mulQ31(1 << 30, 1 << 30) == 1 << 29 && mulQ31(-3, 1 << 30) == -1);
static_assert(mulQ31(INT32_MAX, INT32_MAX) == INT32_MAX - 1 && mulQ31(1 << 30, INT32_MAX) == 1 << 30);

// A load or final shift: s > 0 left (the plan guarantees it cannot
// overflow), s < 0 right with rounding half up, computed without overflow.
[[nodiscard]] constexpr int32_t shiftRounded(int32_t v, int32_t s) noexcept {
    if (s >= 0) return static_cast<int32_t>(static_cast<uint32_t>(v) << s);
    return (v >> -s) + ((v >> (-s - 1)) & 1);
}
static_assert(shiftRounded(5, -1) == 3 && shiftRounded(-5, -1) == -2 && shiftRounded(INT32_MAX, -1) == 1 << 30);
static_assert(shiftRounded(-3, 2) == -12);

// The final shift of an output: f > 0 right with rounding, f < 0 left with
// saturation.
[[nodiscard]] constexpr int32_t finalShifted(int32_t v, int32_t f) noexcept {
    if (f >= 0) return f == 0 ? v : shiftRounded(v, -f);
    const int64_t w = int64_t{v} * (int64_t{1} << -f);
    return w > INT32_MAX ? INT32_MAX : (w < INT32_MIN ? INT32_MIN : static_cast<int32_t>(w));
}
static_assert(finalShifted(3, 1) == 2 && finalShifted(1 << 30, -1) == INT32_MAX && finalShifted(-5, -2) == -20);

// floor((a + b) / 2) and floor((a - b) / 2), exact for all int32.
[[nodiscard]] constexpr int32_t halfSum(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>((int64_t{a} + b) >> 1);
}
[[nodiscard]] constexpr int32_t halfDiff(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>((int64_t{a} - b) >> 1);
}
static_assert(halfSum(INT32_MAX, INT32_MAX) == INT32_MAX && halfDiff(INT32_MIN, INT32_MAX) == INT32_MIN);
static_assert(halfSum(-3, 0) == -2 && halfDiff(0, 3) == -2);

// Shortest order at which the vector passes run, and the shortest real
// forward taken at half length (its half-length transform must reach the
// vector passes too, so that every version makes the same choice).
inline constexpr int32_t kMinVectorOrder = 5;  // a first radix-8 pass of 4 points per row
inline constexpr int32_t kMinRealOrder = kMinVectorOrder + 1;
inline constexpr int32_t kShortInverseOrder = 4;  // up to here the inverse's last sums are kept wide

// The plan for one call, from what the input looks like: the real path for
// a forward of real data with the promised headroom, else the complex one.
// The complex path sums its last pass in 64 bits where a shift before it
// would cost accuracy that matters: a result that may exceed int32 (a
// forward of complex input at full headroom, or input without headroom),
// which is then saturated instead of rounded to even values; and a short inverse,
// whose 1/N is too small to divide that rounding away. The engine's own
// calls (real forward, inverse of 256 or 512 points) never take it, and
// only the plain passes implement it.
[[nodiscard]] constexpr Plan planFor(int32_t order, bool inverse, InputSummary s) noexcept {
    if (!inverse && s.orAbsIm == 0 && order >= kMinRealOrder) {
        const int32_t h = headroomOf(s.orAbsRe);
        if (h >= order) {
            Plan plan = makePlan(order - 1, h, false, 0, kHeadStart);
            plan.realInput = true;
            return plan;
        }
    }
    const int32_t h = headroomOf(s.orAbsRe | s.orAbsIm);
    const Plan plan =
        makePlan(order, h, inverse, inverse ? -order : 0, kHeadStart);
    const bool wide = plan.finalShift < 0 || (inverse && order <= kShortInverseOrder && plan.lastNeed > 0);
    return wide ? widenLast(plan) : plan;
}

inline constexpr int32_t kWorkInts = int32_t{1} << kMaxOrder;

// The complex plans of kMaxOrder points: their split buffers do not fit
// work beside dst.
[[nodiscard]] constexpr bool routed(const Plan& plan) noexcept {
    return !plan.realInput && plan.order == kMaxOrder;
}

InputSummary summarisePlain(const int32_t* src, int32_t n) noexcept;
// A routed plan: the first pass from src into dst, the middle pass in place
// for the imaginary parts (real parts into work), the last pass into dst
// and work, the second half then copied from work into dst.
void runRoutedPlain(const Plan& plan, const int32_t* src, int32_t* dst, int32_t* work) noexcept;
void runPlain(const Plan& plan, const int32_t* src, int32_t* dst, int32_t* work) noexcept;

#if defined(__ARM_NEON)
InputSummary summariseNeon(const int32_t* src, int32_t n) noexcept;
void runNeon(const Plan& plan, const int32_t* src, int32_t* dst, int32_t* work) noexcept;
#endif

#if defined(__wasm_simd128__)
InputSummary summariseSimd128(const int32_t* src, int32_t n) noexcept;
void runSimd128(const Plan& plan, const int32_t* src, int32_t* dst, int32_t* work) noexcept;
#endif

#if defined(__x86_64__)
InputSummary summariseSse41(const int32_t* src, int32_t n) noexcept;
void runSse41(const Plan& plan, const int32_t* src, int32_t* dst, int32_t* work) noexcept;
InputSummary summariseAvx2(const int32_t* src, int32_t n) noexcept;
void runAvx2(const Plan& plan, const int32_t* src, int32_t* dst, int32_t* work) noexcept;
#endif

// Which buffer a pass writes. Passes ping-pong between work and dst (as a
// split buffer) so that the buffer the last step reads is work, leaving dst
// free for the interleaved result. `lastInWork` is the index of the pass
// whose output must be in work.
[[nodiscard]] constexpr bool writesWork(int32_t pass, int32_t lastInWork) noexcept {
    return ((lastInWork - pass) & 1) == 0;
}

}  // namespace vesk::fft
