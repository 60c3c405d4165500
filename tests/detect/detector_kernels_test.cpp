// The detectors' internal fast paths against the forms they replace: the
// division by a repeated divisor against Tovra_ipcANR_L_divide_Q (with and
// without the fused right shift), and the vector minimum against the plain
// loop, on edge values crossed with edge values and on seeded random input.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <vector>

#include "detect/minimum32.h"
#include "detect/repeated_divisor.h"
#include "fixedpoint/basic_ops.h"
#include "test_support.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

using tovra::detect::RepeatedDivisor;

constexpr std::array<int32_t, 22> kEdges = {
    0,          1,          -1,         2,           -2,         3,          7,          24,
    1 << 28,    (1 << 29) - 1, 1 << 30, -(1 << 30),  (1 << 30) - 1, 65535,   -65536,     12345678,
    -987654321, INT32_MAX,  INT32_MIN,  INT32_MAX - 1, INT32_MIN + 1, 0x55555555};

constexpr std::array<int16_t, 10> kQs = {0, 8, 15, 16, 30, 31, 40, -5, INT16_MAX, INT16_MIN};
constexpr std::array<int16_t, 8> kShifts = {0, 1, 5, 14, 30, 31, 40, -3};

void expectSame(int32_t num, int32_t den, int16_t q, int16_t s) {
    const RepeatedDivisor d(den);
    const int32_t ref = Tovra_ipcANR_L_divide_Q(num, den, q);
    ASSERT_EQ(d.divide(num, q), ref) << "num " << num << " den " << den << " q " << q;
    ASSERT_EQ(d.divideThenShr(num, q, s), tovra::fx::lShr(ref, s))
        << "num " << num << " den " << den << " q " << q << " s " << s;
}

TEST(RepeatedDivisor, SeedTableIsTheDivisionsTable) {
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(tovra::detect::kReciprocalSeedQ31[i], tovra_ipcanr_tab_invQ30[i]) << i;
}

TEST(RepeatedDivisor, EdgeValuesMatchTheDivision) {
    for (const int32_t den : kEdges)
        for (const int32_t num : kEdges)
            for (const int16_t q : kQs)
                for (const int16_t s : kShifts) expectSame(num, den, q, s);
}

TEST(RepeatedDivisor, RandomValuesMatchTheDivision) {
    const uint64_t seed = 0x5eed0d17u;
    SCOPED_TRACE(seed);
    anr_test::Rng rng(seed);
    for (int i = 0; i < 200000; ++i) {
        // Mix full-range words with values of random magnitude, as the detectors see.
        const int bitsN = static_cast<int>(rng.range(0, 31));
        const int bitsD = static_cast<int>(rng.range(0, 31));
        const auto num = static_cast<int32_t>(i % 2 ? rng.next32() : rng.next32() >> (31 - bitsN));
        const auto den = static_cast<int32_t>(i % 3 ? rng.next32() >> (31 - bitsD) : rng.next32());
        const auto q = static_cast<int16_t>(rng.range(-4, 34));
        const auto s = static_cast<int16_t>(rng.range(-2, 33));
        expectSame(i % 5 == 0 ? -num : num, den, q, s);
    }
}

// Every length from 1 to 40 and the ring's 150, on random, ascending,
// descending and extreme contents; the vector form must not read past count
// (the buffer ends at count, under ASan).
TEST(Minimum32, VectorMatchesPlain) {
    const uint64_t seed = 0x0131a1u;
    SCOPED_TRACE(seed);
    anr_test::Rng rng(seed);
    std::vector<int32_t> lengths;
    for (int32_t n = 1; n <= 40; ++n) lengths.push_back(n);
    lengths.push_back(150);
    for (const int32_t n : lengths) {
        for (int pattern = 0; pattern < 6; ++pattern) {
            std::vector<int32_t> v(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) {
                switch (pattern) {
                    case 0: v[i] = static_cast<int32_t>(rng.next32()); break;
                    case 1: v[i] = i; break;
                    case 2: v[i] = n - i; break;
                    case 3: v[i] = i % 2 ? INT32_MAX : INT32_MIN; break;
                    case 4: v[i] = INT32_MAX; break;
                    default: v[i] = (i == n - 1) ? INT32_MIN : 0; break;  // the minimum in the tail
                }
            }
            EXPECT_EQ(tovra::detect::minimum32Vector(v.data(), n),
                      tovra::detect::minimum32Plain(v.data(), n))
                << "length " << n << " pattern " << pattern;
        }
    }
}

}  // namespace
