// SPDX-License-Identifier: BSD-3-Clause
// The cheaper forms of the division, square root, logarithm and power of ten
// against their step-by-step references: edge values crossed with edge
// values, dense stretches around every normalisation boundary and millions of
// seeded random inputs, every result compared exactly. The exported
// functions run the cheaper forms, so these comparisons carry the documented
// results of nonlinear_test over to every input.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/division.h"
#include "fixedpoint/logarithm.h"
#include "fixedpoint/power_of_ten.h"
#include "fixedpoint/square_root.h"
#include "test_support.h"

namespace {

using namespace tovra::fx;

using anr_test::edgeValues32;
using anr_test::spread32;

// ---- Division -------------------------------------------------------------

// The reference's two refinements with both clamps each, as written there.
int32_t clampedReciprocal(int32_t D) {
    const int32_t r0 = kInvQ30[(D >> 23) & 127];
    int32_t t = low32((static_cast<int64_t>(D) * r0) >> 23);
    const int32_t r1 = sat32(r0 - ((static_cast<int64_t>(t) * r0) >> 38));
    t = low32((static_cast<int64_t>(D) * r1) >> 24);
    return sat32(r1 - ((static_cast<int64_t>(t) * r1) >> 37));
}

// The seed error, and with it the refinements' extremes, is largest at the
// ends of the 128 seed intervals: every D within 2^15 of each end, all of the
// lowest interval (where r2 reaches 2^31) and a stride through the rest.
TEST(DivideExactPath, ReciprocalDropsOnlyClampsThatNeverAct) {
    ASSERT_EQ(detail::reciprocalQ31(0), clampedReciprocal(0));
    const int64_t lo = int64_t{1} << 30, hi = (int64_t{1} << 31) - 1;
    for (int i = 0; i <= 128; ++i) {
        const int64_t edge = lo + (int64_t{i} << 23);
        for (int64_t D = std::max(lo, edge - 32768); D <= std::min(hi, edge + 32768); ++D)
            ASSERT_EQ(detail::reciprocalQ31(static_cast<int32_t>(D)),
                      clampedReciprocal(static_cast<int32_t>(D)))
                << "D " << D;
    }
    for (int64_t D = lo; D < lo + (int64_t{1} << 23); D += 3)
        ASSERT_EQ(detail::reciprocalQ31(static_cast<int32_t>(D)),
                  clampedReciprocal(static_cast<int32_t>(D)))
            << "D " << D;
    for (int64_t D = lo; D <= hi; D += 997)
        ASSERT_EQ(detail::reciprocalQ31(static_cast<int32_t>(D)),
                  clampedReciprocal(static_cast<int32_t>(D)))
            << "D " << D;
    EXPECT_EQ(clampedReciprocal(1 << 30), kMax32);  // the one upper clamp that acts
}

TEST(DivideExactPath, MatchesReference) {
    // Edge operands crossed with each other and with the Q formats the engine
    // uses, the ones around the saturation thresholds, and the extremes of the
    // 16-bit shift count (its negation wraps at -32768).
    const std::vector<int32_t> edges = edgeValues32();
    std::vector<int16_t> qs;
    for (int q = -40; q <= 70; ++q) qs.push_back(static_cast<int16_t>(q));
    for (const int q : {INT16_MIN, INT16_MIN + 1, INT16_MIN + 28, INT16_MIN + 29, INT16_MIN + 30,
                        INT16_MIN + 31, INT16_MIN + 60, INT16_MIN + 61, INT16_MAX, INT16_MAX - 1,
                        INT16_MAX - 2, INT16_MAX - 31, -32700, 32700})
        qs.push_back(static_cast<int16_t>(q));
    // One Divisor per denominator serves every numerator (the form for
    // callers that divide many values by one).
    for (const int32_t den : edges) {
        const Divisor divisor(den);
        for (const int32_t num : edges) {
            for (const int16_t q : qs) {
                const int32_t expected = divideReference(num, den, q);
                ASSERT_EQ(divideQ(num, den, q), expected) << num << " / " << den << " in Q" << q;
                ASSERT_EQ(divisor.quotient(num, q), expected)
                    << num << " / " << den << " in Q" << q << " (Divisor)";
            }
        }
    }

    const uint64_t seed = 0xD17DE;
    anr_test::Rng rng(seed);
    for (int iter = 0; iter < 4000000; ++iter) {
        const int32_t num = (iter & 3) == 0 ? static_cast<int32_t>(rng.next32()) : spread32(rng);
        const int32_t den = (iter & 3) == 1 ? static_cast<int32_t>(rng.next32()) : spread32(rng);
        const auto q = static_cast<int16_t>((iter & 7) == 7 ? rng.range(INT16_MIN, INT16_MAX)
                                                            : rng.range(-8, 40));
        ASSERT_EQ(divideQ(num, den, q), divideReference(num, den, q))
            << "seed " << seed << ": " << num << " / " << den << " in Q" << q;
    }
}

// ---- Square root, logarithm, power of ten ---------------------------------

// Each is a function of one int32: every value of small magnitude, a stretch
// around every power of two, and random values over the whole range. (The
// whole range, 2^32 values, was compared once outside the suite; it takes
// tens of seconds.)
struct OneArgCase {
    const char *name;
    bool (*same)(int32_t x);
};

const OneArgCase kOneArgCases[] = {
    {"square root", [](int32_t x) { return sqrtLut(x) == sqrtLutReference(x); }},
    {"logarithm",
     [](int32_t x) {
         const Log2Split a = log2Split(x), b = log2SplitReference(x);
         return a.exponent == b.exponent && a.fraction == b.fraction;
     }},
    {"power of ten", [](int32_t x) { return exp10Q31(x) == exp10Q31Reference(x); }},
};

TEST(OneArgumentExactPaths, MatchReferences) {
    const uint64_t seed = 0x5A7E;
    for (const OneArgCase &c : kOneArgCases) {
        SCOPED_TRACE(c.name);
        for (int32_t x = -(1 << 18); x <= (1 << 18); ++x) ASSERT_TRUE(c.same(x)) << "x " << x;
        for (int k = 18; k <= 31; ++k) {
            const int64_t p = int64_t{1} << k;
            for (int64_t d = -4096; d <= 4096; ++d) {
                for (const int64_t x : {p + d, -p + d}) {
                    if (x < INT32_MIN || x > INT32_MAX) continue;
                    ASSERT_TRUE(c.same(static_cast<int32_t>(x))) << "x " << x;
                }
            }
        }
        anr_test::Rng rng(seed);
        for (int iter = 0; iter < 2000000; ++iter) {
            const auto x = static_cast<int32_t>(rng.next32());
            ASSERT_TRUE(c.same(x)) << "seed " << seed << " x " << x;
        }
    }
}

}  // namespace
