// SPDX-License-Identifier: BSD-3-Clause
// The exported shifts, copies, fills and minimum: the documented edge values,
// the 16-bit count truncation, and a random comparison of the constant-time
// left shift with the doubling loop that defines it.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>

#include "test_support.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

// The definition of the saturating left shift: n doublings with a clamp
// check before each.
int32_t shlByDoubling(int32_t x, int32_t n) {
    if (n > 0) {
        for (int32_t i = 0; i < n; ++i) {
            if (x > 1073741823) return INT32_MAX;
            if (x < -1073741824) return INT32_MIN;
            x *= 2;
        }
        return x;
    }
    const int32_t k = -n;
    if (k >= 31) return x < 0 ? -1 : 0;
    return x >> k;
}

struct ShiftCase {
    bool left;
    int32_t x;
    int16_t n;
    int32_t expected;
};

TEST(Shifts, EdgeValues) {
    const ShiftCase cases[] = {
        {true, 1073741823, 1, 2147483646},
        {true, 1073741824, 1, INT32_MAX},
        {true, -1073741824, 1, INT32_MIN},
        {true, -1073741825, 1, INT32_MIN},
        {true, 1, 30, 1073741824},
        {true, 1, 31, INT32_MAX},
        {true, 0, 32767, 0},
        {true, -1, 31, INT32_MIN},
        {true, -1, 30, -1073741824},
        {true, 12345, 0, 12345},
        {false, 12345, 0, 12345},
        {false, -1, 1, -1},
        {false, -3, 1, -2},
        {false, 5, 31, 0},
        {false, -5, 40, -1},
        {true, -5, -31, -1},
        {true, 5, -31, 0},
        {true, 12, -2, 3},
        {true, -3, -1, -2},
        {false, 1073741824, -1, INT32_MAX},
        {false, -1073741825, -1, INT32_MIN},
        {false, INT32_MIN, 30, -2},
        {false, INT32_MAX, 32767, 0},
        // -32768 cannot be negated in 16 bits: it acts as a shift by 32768.
        {true, -7, -32768, -1},
        {true, 7, -32768, 0},
        {false, 7, -32768, INT32_MAX},
    };
    for (const ShiftCase &c : cases) {
        const int32_t got = c.left ? ipcanr_L_shl(c.x, c.n) : ipcanr_L_shr(c.x, c.n);
        EXPECT_EQ(got, c.expected) << (c.left ? "shl(" : "shr(") << c.x << ", " << c.n << ")";
    }
}

TEST(Shifts, OnlyTheLowSixteenBitsOfTheCountTakePart) {
    const int32_t wide = 65539;  // a count computed in a wider integer
    EXPECT_EQ(ipcanr_L_shl(5, static_cast<int16_t>(wide)), 40);
    EXPECT_EQ(ipcanr_L_shr(40, static_cast<int16_t>(wide)), 5);
}

TEST(Shifts, LeftShiftMatchesTheDoublingDefinition) {
    const uint64_t seed = 0x5EED0001;
    anr_test::Rng rng(seed);
    const int32_t edges[] = {0, 1, -1, 2, -2, 1073741823, 1073741824, -1073741824, -1073741825,
                             INT32_MAX, INT32_MIN, 65535, -65536};
    for (int i = 0; i < 200000; ++i) {
        int32_t x;
        switch (i % 4) {
            case 0: x = edges[rng.range(0, 12)]; break;
            case 1: x = static_cast<int32_t>(rng.next32()); break;
            // Small magnitudes reach the clamp only after many doublings.
            default: x = static_cast<int32_t>(rng.next32()) >> rng.range(0, 31); break;
        }
        const auto n = static_cast<int16_t>(rng.range(-40, 40));
        ASSERT_EQ(ipcanr_L_shl(x, n), shlByDoubling(x, n)) << "x=" << x << " n=" << n
                                                           << " seed=" << seed;
        ASSERT_EQ(ipcanr_L_shr(x, static_cast<int16_t>(-n)), shlByDoubling(x, n))
            << "x=" << x << " n=" << -n << " seed=" << seed;
    }
}

// Fills and copies touch exactly elements 0..count-1; counts of zero or less
// write nothing.
TEST(VectorOps, WriteExactlyTheCountedElements) {
    for (const int32_t count : {5, 1, 0, -3, 17}) {
        std::array<int16_t, 24> d16;
        std::array<int32_t, 24> d32;
        d16.fill(-77);
        d32.fill(-77);
        Tovra_ipcANR_Vec_Set_Int16(d16.data(), count, 1234);
        Tovra_ipcANR_Vec_Set_Int32(d32.data(), count, -987654321);
        for (int32_t i = 0; i < 24; ++i) {
            EXPECT_EQ(d16[i], i < count ? 1234 : -77) << "count " << count << " i " << i;
            EXPECT_EQ(d32[i], i < count ? -987654321 : -77) << "count " << count << " i " << i;
        }

        std::array<int16_t, 24> s16;
        std::array<int32_t, 24> s32;
        for (int i = 0; i < 24; ++i) {
            s16[i] = static_cast<int16_t>(i * 1000 - 9000);
            s32[i] = i * 90000000 - 1000000000;
        }
        d16.fill(-77);
        d32.fill(-77);
        Tovra_ipcANR_Vec_Copy_Int16(d16.data(), s16.data(), count);
        Tovra_ipcANR_Vec_Copy_Int32(d32.data(), s32.data(), count);
        for (int32_t i = 0; i < 24; ++i) {
            EXPECT_EQ(d16[i], i < count ? s16[i] : -77) << "count " << count << " i " << i;
            EXPECT_EQ(d32[i], i < count ? s32[i] : -77) << "count " << count << " i " << i;
        }
    }
}

TEST(VectorOps, Minimum) {
    struct Case {
        std::array<int32_t, 4> x;
        int32_t count;
        int32_t expected;
    };
    const Case cases[] = {
        {{5, -7, -7, 3}, 4, -7},
        {{INT32_MIN, 0, 0, 0}, 2, INT32_MIN},
        {{5, 6, 0, 0}, 0, 5},   // element 0 is always read
        {{5, 6, 0, 0}, -2, 5},
        {{9, 8, 7, -1}, 3, 7},  // element 3 is outside the count
        {{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, 4, INT32_MAX},
    };
    for (const Case &c : cases) {
        int32_t m = 12345;
        Tovra_ipcANR_vecMinInt32(c.x.data(), c.count, &m);
        EXPECT_EQ(m, c.expected) << "count " << c.count;
    }
}

}  // namespace
