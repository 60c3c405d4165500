// SPDX-License-Identifier: BSD-3-Clause
// Division, square root, logarithm and power of ten: the tables against the
// rules and curves they stand for, the documented results as tables of
// cases, and each function against a wide-integer or double-precision
// reference over many seeded random inputs with its stated error bound, so
// that a wrong table entry anywhere shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "test_support.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();

// A random int32 whose magnitude is spread evenly over the bit lengths, so
// that small and large values are equally likely.
int32_t spreadInt32(anr_test::Rng &rng, bool allowNegative) {
    const int bits = static_cast<int>(rng.range(0, 31));
    int64_t v = bits == 0 ? 0 : rng.range(int64_t{1} << (bits - 1), (int64_t{1} << bits) - 1);
    if (allowNegative && (rng.next32() & 1)) v = -v - (bits == 31 ? 1 : 0);
    return static_cast<int32_t>(v);
}

// ---- Tables -------------------------------------------------------------

TEST(Tables, ReciprocalSeedsFollowTheirRule) {
    for (int i = 0; i < 128; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tovra_ipcanr_tab_invQ30[i], (int64_t{1} << 39) / (257 + 2 * i));
        // Within 2^-8 of the reciprocal over the whole sub-interval it seeds.
        const double lo = 1.0 + i / 128.0, hi = 1.0 + (i + 1) / 128.0;
        const double r = tovra_ipcanr_tab_invQ30[i] / 2147483648.0;
        EXPECT_LT(std::fabs(r - 1.0 / lo), 1.0 / 256);
        EXPECT_LT(std::fabs(r - 1.0 / hi), 1.0 / 256);
    }
}

TEST(Tables, RootTableLiesJustAboveTheCurve) {
    EXPECT_EQ(tovra_ipcanr_sqrt_table[0], 16384);
    EXPECT_EQ(tovra_ipcanr_sqrt_table[24], 32768);  // needs the unsigned type
    for (int k = 1; k < 24; ++k) {
        SCOPED_TRACE(k);
        const double above = tovra_ipcanr_sqrt_table[k] - 16384.0 * std::sqrt(1.0 + k / 8.0);
        EXPECT_GE(above, 0.3);
        EXPECT_LE(above, 4.2);
        EXPECT_GT(tovra_ipcanr_sqrt_table[k], tovra_ipcanr_sqrt_table[k - 1]);
    }
}

TEST(Tables, LogTablePacksRoundedPointsAndSlopes) {
    auto point = [](int i) { return static_cast<int32_t>(std::lround(32767.0 * std::log2(1.0 + i / 32.0))); };
    for (int i = 0; i < 32; ++i) {
        SCOPED_TRACE(i);
        const uint32_t entry = static_cast<uint32_t>(g_iAnrLog2Tab[i]);
        EXPECT_EQ(static_cast<int32_t>(entry >> 16), point(i));
        EXPECT_EQ(static_cast<int16_t>(entry & 0xFFFF), point(i) - point(i + 1));
    }
    EXPECT_EQ(g_iAnrLog2Tab[0], 64081);
    EXPECT_EQ(g_iAnrLog2Tab[1], 95419005);
    EXPECT_EQ(g_iAnrLog2Tab[31], 2098724120);
}

TEST(Tables, QuadraticFollowsThePowerOfTwo) {
    EXPECT_EQ(tovra_ipcanr_exp2Coef[0], 5615);
    EXPECT_EQ(tovra_ipcanr_exp2Coef[1], 21871);
    EXPECT_EQ(tovra_ipcanr_exp2Coef[2], 32701);
    for (double v = -1.0; v < 0.0; v += 1.0 / 1024) {
        const double q = (tovra_ipcanr_exp2Coef[2] + tovra_ipcanr_exp2Coef[1] * v +
                          tovra_ipcanr_exp2Coef[0] * v * v) / 32768.0;
        EXPECT_GE(q / std::exp2(v), 1 - 0.0027) << v;
        EXPECT_LE(q / std::exp2(v), 1 + 0.0038) << v;
    }
}

// ---- Division -----------------------------------------------------------

struct DivideCase {
    int32_t num, den;
    int16_t q;
    int32_t expected;
};

TEST(Divide, DocumentedQuotients) {
    const DivideCase cases[] = {
        // Ordinary quotients, both signs: negatives round towards minus infinity.
        {16, 24, 15, 21845}, {1, 3, 15, 10922}, {-1, 3, 15, -10923}, {1, -3, 15, -10923},
        {-1, -3, 15, 10922}, {0, 5, 15, 0}, {6, 12, 8, 128}, {1000, 3, 0, 333},
        // Exact quotients come out one unit low where the reciprocal truncates.
        {1, 1, 0, 0}, {2, 2, 0, 0}, {3, 3, 0, 1}, {12, 12, 0, 1}, {7, 7, 15, 32768},
        {1, 2, 31, 1073741822}, {1, 1, 31, 2147483644},
        // Saturation of the final left shift.
        {100, 1, 31, kMax32}, {kMin32, -1, 0, kMax32}, {kMin32, 1, 0, -2147483646},
        // A zero denominator is not detected: ~0.996 |num| 2^(q+1), no sign change.
        {1, 0, 15, 65280}, {-5, 0, 15, 326404}, {5, 0, 31, kMax32}, {0, 0, 15, 0}, {0, 0, 31, 0},
        {1, 0, 0, 1}, {-1, 0, 8, 510},
        // The largest magnitudes.
        {kMax32, kMax32, 15, 32767}, {kMin32, kMin32, 15, 32768}, {kMax32, kMin32, 15, -32768},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Tovra_ipcANR_L_divide_Q(c.num, c.den, c.q), c.expected)
            << c.num << " / " << c.den << " in Q" << c.q;
}

// The exact quotient floor(num * 2^q / den), saturated. |num| * 2^q is at
// most 2^62 for q <= 31, so 64 bits hold it exactly on every target.
int64_t exactQuotient(int32_t num, int32_t den, int q) {
    const int64_t n = int64_t{num} * (int64_t{1} << q);
    int64_t quo = n / den;
    if ((n % den != 0) && ((n < 0) != (den < 0))) --quo;  // floor, not truncation
    return std::clamp<int64_t>(quo, kMin32, kMax32);
}

TEST(Divide, CloseToTheExactQuotient) {
    // The refined reciprocal is good to about one unit of Q31 and the product
    // with the numerator truncates once more, so the quotient carries about
    // 29 good bits before the final shift: within two units where that shift
    // goes right, and within |exact| / 2^28 where it goes left (q = 30, 31 with
    // similar operands), the exact value being floor(num * 2^q / den),
    // saturated. Operand magnitudes are spread over every bit length.
    anr_test::Rng rng(0xD1A1DE);
    double worstRel = 0;
    int64_t worstAbs = 0;
    for (int iter = 0; iter < 400000; ++iter) {
        const int32_t num = spreadInt32(rng, true);
        int32_t den = spreadInt32(rng, true);
        if (den == 0) den = 1;
        const auto q = static_cast<int16_t>(rng.range(0, 31));
        const int64_t exact = exactQuotient(num, den, q);
        const int64_t diff = std::llabs(Tovra_ipcANR_L_divide_Q(num, den, q) - exact);
        ASSERT_LE(diff, 2 + (std::llabs(exact) >> 28)) << num << " / " << den << " in Q" << q;
        if (std::llabs(exact) >= (1 << 28))
            worstRel = std::max(worstRel, static_cast<double>(diff) / static_cast<double>(std::llabs(exact)));
        else
            worstAbs = std::max(worstAbs, diff);
    }
    std::printf("division: |error| <= %lld below 2^28, relative <= 2^%.2f above\n",
                static_cast<long long>(worstAbs), std::log2(worstRel));
}

// ---- Square root --------------------------------------------------------

TEST(SquareRoot, DocumentedValues) {
    const std::pair<int32_t, int32_t> cases[] = {
        {0, 0}, {-7, 0}, {kMin32, 0}, {1, 65536}, {2, 92688}, {3, 113516}, {4, 131072},
        {100, 655312}, {65536, 16777216}, {536870912, 1518600192}, {1073741823, 2147483133},
        {1073741824, kMax32}, {kMax32, kMax32},
    };
    for (const auto &[x, expected] : cases) EXPECT_EQ(Tovra_ipcANR_sqrt_lut(x), expected) << x;
    // Exact at every power of 4 below 2^30.
    for (int k = 0; k < 15; ++k)
        EXPECT_EQ(Tovra_ipcANR_sqrt_lut(1 << (2 * k)), 65536 << k) << "4^" << k;
}

TEST(SquareRoot, WithinStatedBoundOfTheExactRoot) {
    // -0.033 % ... +0.024 % (relative), below 2^30 where it does not saturate.
    // A dense sweep over two octaves (every segment at both parities of the
    // norm count, 2^-12 apart inside a segment) and random values elsewhere.
    double lo = 0, hi = 0;
    auto check = [&](int32_t x) {
        const double rel = Tovra_ipcANR_sqrt_lut(x) / (65536.0 * std::sqrt(static_cast<double>(x))) - 1;
        lo = std::min(lo, rel);
        hi = std::max(hi, rel);
        ASSERT_GE(rel, -0.00033) << x;
        ASSERT_LE(rel, 0.00024) << x;
    };
    for (int32_t x = 1 << 26; x < (1 << 28); x += 64) check(x);
    anr_test::Rng rng(0x5A7E);
    for (int iter = 0; iter < 300000; ++iter) {
        const int32_t x = spreadInt32(rng, false);
        if (x > 0 && x < (1 << 30)) check(x);
    }
    std::printf("square root: relative error in [%.5f %%, %.5f %%]\n", 100 * lo, 100 * hi);
}

TEST(SquareRoot, VectorFormShiftsEachRoot) {
    std::array<int32_t, 6> v = {1, 256, 65536, 1073741824, 0, -4};
    Tovra_ipcANR_vec_sqrt32(v.data(), 9, 6, v.data());  // in place, as the engine calls it
    EXPECT_EQ(v, (std::array<int32_t, 6>{128, 2048, 32768, 4194303, 0, 0}));

    std::array<int32_t, 4> in = {1, 2, 3, kMax32}, out{};
    Tovra_ipcANR_vec_sqrt32(in.data(), 31, 4, out.data());
    EXPECT_EQ(out, (std::array<int32_t, 4>{0, 0, 0, 0}));

    // A negative shift is a saturating left shift.
    Tovra_ipcANR_vec_sqrt32(in.data(), -15, 4, out.data());
    EXPECT_EQ(out, (std::array<int32_t, 4>{kMax32, kMax32, kMax32, kMax32}));
    Tovra_ipcANR_vec_sqrt32(in.data(), -1, 1, out.data());
    EXPECT_EQ(out[0], 131072);

    // Counts of zero and below write nothing.
    std::array<int32_t, 2> guard = {-99, -99};
    Tovra_ipcANR_vec_sqrt32(in.data(), 0, 0, guard.data());
    Tovra_ipcANR_vec_sqrt32(in.data(), 0, -3, guard.data());
    EXPECT_EQ(guard, (std::array<int32_t, 2>{-99, -99}));
}

// ---- Logarithm ----------------------------------------------------------

TEST(Logarithm, DocumentedValues) {
    struct Case {
        int32_t x;
        int16_t exponent, fraction;
    };
    const Case cases[] = {
        {0, 0, 0}, {-5, 0, 0}, {kMin32, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 1, 19167},
        {1000, 9, 31644}, {32768, 15, 0}, {1073741824, 30, 0}, {kMax32, 30, 32766},
    };
    for (const auto &c : cases) {
        int16_t e = -99, f = -99;
        Tovra_ipcANR_Log2(c.x, &e, &f);
        EXPECT_EQ(e, c.exponent) << c.x;
        EXPECT_EQ(f, c.fraction) << c.x;
    }
}

TEST(Logarithm, WithinStatedBoundOfTheExactLogarithm) {
    // exponent + fraction / 32768 - log2(x) in [-0.0002, +0.00001]. One dense
    // octave (every segment, 2^-15 apart) and random values over all octaves.
    double lo = 0, hi = 0;
    auto check = [&](int32_t x) {
        int16_t e = 0, f = 0;
        Tovra_ipcANR_Log2(x, &e, &f);
        const double err = e + f / 32768.0 - std::log2(static_cast<double>(x));
        lo = std::min(lo, err);
        hi = std::max(hi, err);
        ASSERT_GE(err, -0.0002) << x;
        ASSERT_LE(err, 0.00001) << x;
    };
    for (int32_t x = 1 << 30; x < kMax32 - 32768; x += 32768) check(x);
    anr_test::Rng rng(0x1062);
    for (int iter = 0; iter < 300000; ++iter) {
        const int32_t x = spreadInt32(rng, false);
        if (x > 0) check(x);
    }
    std::printf("logarithm: absolute error in [%.7f, %.7f]\n", lo, hi);
}

// ---- Power of ten -------------------------------------------------------

TEST(PowerOfTen, DocumentedValues) {
    const std::pair<int32_t, int32_t> cases[] = {
        {-1, 2141692992},         {-3355443, 1914000732}, {-20201781, 1077728290},
        {-33554432, 678156669},   {-67108864, 214924113}, {-134217728, 21439620},
        {-603979776, 2},          {kMin32, 0},
        // 1.0 and above cannot be held in Q31.
        {0, kMax32}, {1, kMax32}, {67108864, kMax32}, {kMax32, kMax32},
    };
    for (const auto &[x, expected] : cases) EXPECT_EQ(Tovra_ipcANR_fnExp10(x), expected) << x;
}

TEST(PowerOfTen, WithinBoundOfTheExactPower) {
    // Relative error -0.28 % ... +0.38 % from the quadratic and the ten-bit
    // fraction of the base-2 exponent, plus one unit for the final flooring
    // shift (which matters only once the result is small). Exponents from
    // -9.6 (the result reaches 0) up to -1 / 2^26.
    anr_test::Rng rng(0xE10);
    double lo = 0, hi = 0;
    auto check = [&](int32_t x) {
        const double exact = std::pow(10.0, x / 67108864.0) * 2147483648.0;
        const double got = Tovra_ipcANR_fnExp10(x);
        ASSERT_GE(got, exact * (1 - 0.0028) - 1) << x;
        ASSERT_LE(got, exact * (1 + 0.0038)) << x;
        if (exact > 1e6) {
            lo = std::min(lo, got / exact - 1);
            hi = std::max(hi, got / exact - 1);
        }
    };
    for (int iter = 0; iter < 300000; ++iter) check(static_cast<int32_t>(rng.range(-644245094, -1)));
    for (int32_t x = -1; x > -200000; x -= 7) check(x);  // close to 1.0
    std::printf("power of ten: relative error in [%.4f %%, %.4f %%]\n", 100 * lo, 100 * hi);
}

TEST(PowerOfTen, DecreasesWithTheExponent) {
    // Monotone over the whole negative range, sampled on a coarse grid of
    // the ten-bit fraction's steps and across every integer part.
    int32_t prev = Tovra_ipcANR_fnExp10(-1);
    for (int64_t x = -1 - 16384; x >= kMin32; x -= 16384) {
        const int32_t r = Tovra_ipcANR_fnExp10(static_cast<int32_t>(x));
        ASSERT_LE(r, prev) << x;
        prev = r;
    }
    EXPECT_EQ(prev, 0);
}

}  // namespace
