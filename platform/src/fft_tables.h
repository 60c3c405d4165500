/* SPDX-License-Identifier: BSD-3-Clause */
// Twiddle factors of the first pass, laid out for vector loads: for each
// order 5..9 (N = 2^order, m = N/8) fourteen rows, cos and sin of W^(r p)
// for r = 1..7 and p = 0..m-1, W = exp(-2 pi i/N). Every entry is a copy of
// an entry of kTwiddles, so the plain passes (which index kTwiddles) and
// the vector passes multiply by the same values. Later passes use one
// twiddle for a whole run of points and read kTwiddles directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "fft_kernels.h"
#include "fft_twiddles.h"

namespace vesk::fft {

// Offset of an order's block: 14 rows of 2^(order - 3) entries after those
// of the smaller orders.
[[nodiscard]] constexpr size_t firstPassOffset(int32_t order) noexcept {
    return 14 * ((size_t{1} << (order - 3)) - (size_t{1} << (kMinVectorOrder - 3)));
}

inline constexpr size_t kFirstPassEntries = firstPassOffset(kMaxOrder + 1);

[[nodiscard]] constexpr std::array<int32_t, kFirstPassEntries> makeFirstPassTwiddles() noexcept {
    std::array<int32_t, kFirstPassEntries> t{};
    for (int32_t order = kMinVectorOrder; order <= kMaxOrder; ++order) {
        const int32_t m = int32_t{1} << (order - 3);
        const int32_t step = kMaxPoints >> order;  // table index of W
        int32_t* row = t.data() + firstPassOffset(order);
        for (int32_t r = 1; r <= 7; ++r) {
            for (int32_t p = 0; p < m; ++p) {
                const Twiddle& w = kTwiddles[static_cast<size_t>(r * p * step)];
                row[(2 * r - 2) * m + p] = w.cos;
                row[(2 * r - 1) * m + p] = w.sin;
            }
        }
    }
    return t;
}

inline constexpr std::array<int32_t, kFirstPassEntries> kFirstPassTwiddles = makeFirstPassTwiddles();
static_assert(kFirstPassEntries == 1736);

// Rows of the first pass of a transform of 2^order points: cos W^p, sin W^p,
// cos W^2p, ..., sin W^7p, each 2^(order - 3) long.
[[nodiscard]] inline const int32_t* firstPassTwiddles(int32_t order) noexcept {
    return kFirstPassTwiddles.data() + firstPassOffset(order);
}

// Twiddle factors of the middle pass (the one of length N/8 that orders 7
// to 9 have between their first and last), a row of 16 per butterfly
// p = 0..N/64-1: cos W^(r p) for r = 1..7 and a zero, then sin W^(r p) and a
// zero, W = exp(-2 pi i/(N/8)), so that one base address reaches all
// fourteen and four vector loads of four take the row whole.
inline constexpr int32_t kMinMiddleOrder = 7;
inline constexpr int32_t kMiddleRow = 16;
inline constexpr int32_t kMiddleSin = 8;  // where the sines start in a row

[[nodiscard]] constexpr size_t middleOffset(int32_t order) noexcept {
    return kMiddleRow * ((size_t{1} << (order - 6)) - (size_t{1} << (kMinMiddleOrder - 6)));
}

inline constexpr size_t kMiddleEntries = middleOffset(kMaxOrder + 1);

[[nodiscard]] constexpr std::array<int32_t, kMiddleEntries> makeMiddleTwiddles() noexcept {
    std::array<int32_t, kMiddleEntries> t{};
    for (int32_t order = kMinMiddleOrder; order <= kMaxOrder; ++order) {
        const int32_t m = int32_t{1} << (order - 6);
        const int32_t step = (kMaxPoints >> order) * 8;  // table index of W
        for (int32_t p = 0; p < m; ++p) {
            int32_t* row = t.data() + middleOffset(order) + kMiddleRow * p;
            for (int32_t r = 1; r <= 7; ++r) {
                const Twiddle& w = kTwiddles[static_cast<size_t>(r * p * step)];
                row[r - 1] = w.cos;
                row[kMiddleSin + r - 1] = w.sin;
            }
        }
    }
    return t;
}

alignas(16) inline constexpr std::array<int32_t, kMiddleEntries> kMiddleTwiddles = makeMiddleTwiddles();
static_assert(kMiddleEntries == 224);
// Order 9, p = 1: W = exp(-2 pi i/64) is kTwiddles[8]; W^7 is kTwiddles[56].
static_assert(kMiddleTwiddles[middleOffset(9) + kMiddleRow] == kTwiddles[8].cos &&
              kMiddleTwiddles[middleOffset(9) + kMiddleRow + kMiddleSin + 6] == kTwiddles[56].sin);

// The row of butterfly p of the middle pass of a transform of 2^order points.
[[nodiscard]] inline const int32_t* middleTwiddles(int32_t order, int32_t p) noexcept {
    return kMiddleTwiddles.data() + middleOffset(order) + kMiddleRow * p;
}

// W8 and W8^3 (kTwiddles[64] and [192]), cos and sin each, for one vector load.
alignas(16) inline constexpr int32_t kEighthTwiddles[4] = {kTwiddles[64].cos, kTwiddles[64].sin, kTwiddles[192].cos,
                                                           kTwiddles[192].sin};

// The split step's twiddles for vector loads: for each real order 6..9
// (N = 2^order) two rows, cos and sin of W^k for k = 0..N/4-1.
[[nodiscard]] constexpr size_t splitOffset(int32_t order) noexcept {
    return 2 * ((size_t{1} << (order - 2)) - (size_t{1} << (kMinRealOrder - 2)));
}

inline constexpr size_t kSplitEntries = splitOffset(kMaxOrder + 1);

[[nodiscard]] constexpr std::array<int32_t, kSplitEntries> makeSplitTwiddles() noexcept {
    std::array<int32_t, kSplitEntries> t{};
    for (int32_t order = kMinRealOrder; order <= kMaxOrder; ++order) {
        const int32_t quarter = int32_t{1} << (order - 2);
        int32_t* row = t.data() + splitOffset(order);
        for (int32_t k = 0; k < quarter; ++k) {
            const Twiddle& w = kTwiddles[static_cast<size_t>(k * (kMaxPoints >> order))];
            row[k] = w.cos;
            row[quarter + k] = w.sin;
        }
    }
    return t;
}

inline constexpr std::array<int32_t, kSplitEntries> kSplitTwiddles = makeSplitTwiddles();
static_assert(kSplitEntries == 480 && kSplitTwiddles[splitOffset(9) + 128 + 3] == kTwiddles[3].sin);

// Rows cos W^k and sin W^k, each 2^(order - 2) long, of the split step of a
// real transform of 2^order points.
[[nodiscard]] inline const int32_t* splitTwiddles(int32_t order) noexcept {
    return kSplitTwiddles.data() + splitOffset(order);
}

// The plans of the vector orders, looked up by the entry points instead of
// planned per call: for each order kMinVectorOrder..kMaxOrder, kind (complex
// forward, inverse, forward of real data) and input headroom 0..31, the
// shifts of planFor(); the rest follows from the order. Entries that no input
// reaches (real data without the headroom, complex data with headroom 31) are
// whatever planFor() makes of them.
struct PackedPlan {
    int8_t loadShift[kMaxPasses];
    int8_t finalShift;
    int8_t lastNeed;
    bool wideLast;
};

enum PlanKind : int32_t { kComplexForward = 0, kInverse = 1, kRealForward = 2 };

inline constexpr int32_t kPlannedOrders = kMaxOrder - kMinVectorOrder + 1;

// A summary whose planFor() has this kind and headroom h.
[[nodiscard]] constexpr InputSummary summaryOf(PlanKind kind, int32_t h) noexcept {
    const uint32_t m = h >= 31 ? 0u : 0x40000000u >> h;  // headroomOf(m) == h
    return kind == kComplexForward ? InputSummary{0, m} : InputSummary{m, 0};
}

[[nodiscard]] constexpr std::array<PackedPlan, 3 * 32 * kPlannedOrders> makePlans() noexcept {
    std::array<PackedPlan, 3 * 32 * kPlannedOrders> t{};
    for (int32_t order = kMinVectorOrder; order <= kMaxOrder; ++order) {
        for (int32_t kind = 0; kind < 3; ++kind) {
            for (int32_t h = 0; h < 32; ++h) {
                const Plan p = planFor(order, kind == kInverse, summaryOf(static_cast<PlanKind>(kind), h));
                PackedPlan& e = t[static_cast<size_t>(((order - kMinVectorOrder) * 3 + kind) * 32 + h)];
                for (int32_t k = 0; k < kMaxPasses; ++k) e.loadShift[k] = static_cast<int8_t>(p.loadShift[k]);
                e.finalShift = static_cast<int8_t>(p.finalShift);
                e.lastNeed = static_cast<int8_t>(p.lastNeed);
                e.wideLast = p.wideLast;
            }
        }
    }
    return t;
}

inline constexpr std::array<PackedPlan, 3 * 32 * kPlannedOrders> kPlans = makePlans();

// planFor() of a vector order, from kPlans.
[[nodiscard]] constexpr Plan plannedFor(int32_t order, bool inverse, InputSummary s) noexcept {
    const int32_t h = headroomOf(s.orAbsRe | s.orAbsIm);
    const bool real = !inverse && s.orAbsIm == 0 && order >= kMinRealOrder && h >= order;
    const int32_t kind = inverse ? kInverse : (real ? kRealForward : kComplexForward);
    const PackedPlan& e = kPlans[static_cast<size_t>(((order - kMinVectorOrder) * 3 + kind) * 32 + h)];
    Plan plan;
    plan.order = real ? order - 1 : order;
    plan.passes = (plan.order + 2) / 3;
    plan.inverse = inverse;
    plan.realInput = real;
    for (int32_t k = 0; k < kMaxPasses; ++k) {
        plan.bits[k] = k < plan.passes - 1 ? 3 : (k == plan.passes - 1 ? plan.order - 3 * k : 0);
        plan.loadShift[k] = e.loadShift[k];
    }
    plan.finalShift = e.finalShift;
    plan.lastNeed = e.lastNeed;
    plan.wideLast = e.wideLast;
    return plan;
}

// Every input a vector order can see gives the plan planFor() makes: the
// plan depends on the input through the headroom of all its parts and on
// whether its imaginary parts are all zero, each tried here.
[[nodiscard]] constexpr bool samePlan(const Plan& a, const Plan& b) noexcept {
    bool same = a.order == b.order && a.passes == b.passes && a.inverse == b.inverse && a.realInput == b.realInput &&
                a.finalShift == b.finalShift && a.lastNeed == b.lastNeed && a.wideLast == b.wideLast;
    for (int32_t k = 0; k < kMaxPasses; ++k) same = same && a.bits[k] == b.bits[k] && a.loadShift[k] == b.loadShift[k];
    return same;
}
[[nodiscard]] constexpr bool plansMatch() noexcept {
    for (int32_t order = kMinVectorOrder; order <= kMaxOrder; ++order) {
        for (const bool inverse : {false, true}) {
            for (int32_t h = 0; h < 32; ++h) {
                const uint32_t m = summaryOf(kInverse, h).orAbsRe;
                for (const InputSummary s : {InputSummary{m, 0}, InputSummary{0, m}, InputSummary{m, m}, InputSummary{m, 1}}) {
                    if (!samePlan(plannedFor(order, inverse, s), planFor(order, inverse, s))) return false;
                }
            }
        }
    }
    return true;
}
static_assert(plansMatch());

// Order 9, row W^p, p = 1 is kTwiddles[1]; row W^7p, p = 63 is kTwiddles[441].
static_assert(kFirstPassTwiddles[firstPassOffset(9) + 1] == kTwiddles[1].cos);
static_assert(kFirstPassTwiddles[firstPassOffset(9) + 13 * 64 + 63] == kTwiddles[441].sin);
// Order 5: W = exp(-2 pi i/32) is kTwiddles[16].
static_assert(kFirstPassTwiddles[firstPassOffset(5) + 1] == kTwiddles[16].cos);

}  // namespace vesk::fft
