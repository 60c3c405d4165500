// The divisions done many at a time against divideReference: every pair of
// edge values at every edge count q, millions of seeded random triples, and
// every length from 0 to 37 with marker values past the outputs. Every
// vector version runs on the same inputs as the plain loop.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/division.h"
#include "fixedpoint/fixedpoint_kernels.h"
#include "kernel_versions.h"
#include "test_support.h"

namespace {

using namespace tovra::fx;

using DivideEach = void (*)(const int32_t *, const int32_t *, int16_t, int32_t *, int32_t) noexcept;

struct Kernel {
    const char *name;
    DivideEach fn;
};

// Every version this build and processor have (tests/support/kernel_versions.h).
const std::vector<Kernel> &kernels() {
    static const std::vector<Kernel> k = [] {
        std::vector<Kernel> v;
        for (const auto &[isa, run] : tovra::fx::test::divideEachVersions()) v.push_back({isa, run});
        return v;
    }();
    return k;
}

using anr_test::edgeValues32;
using anr_test::spread32;

// Counts around the final shift's boundaries: saturation from 32 bits on,
// flooring to the sign, and the 16-bit wrap of q - 30 - (b - 1) + a
// (-32768 is a saturating left shift, -32769 wraps to a large left shift).
const std::vector<int16_t> kEdgeQ = {0,      8,      15,     31,     1,      -1,     30,
                                     29,     -2,     -31,    -32,    -60,    -61,    -62,
                                     60,     61,     62,     63,     -32768, -32767, -32766,
                                     -32740, -32739, -32738, -32737, 32767,  32766,  32740,
                                     32738,  32737,  32736,  32735,  100,    -100};

// Runs kern on (num, den) at q and compares each output with the reference;
// two markers after the outputs must survive.
void check(const Kernel &kern, const std::vector<int32_t> &num, const std::vector<int32_t> &den,
           int16_t q) {
    const auto n = static_cast<int32_t>(num.size());
    constexpr int32_t kMarker = 0x5A5A5A5A;
    std::vector<int32_t> out(num.size() + 2, kMarker);
    kern.fn(num.data(), den.data(), q, out.data(), n);
    for (int32_t k = 0; k < n; ++k) {
        ASSERT_EQ(out[k], divideReference(num[k], den[k], q))
            << kern.name << " num=" << num[k] << " den=" << den[k] << " q=" << q << " k=" << k;
    }
    ASSERT_EQ(out[n], kMarker) << kern.name;
    ASSERT_EQ(out[n + 1], kMarker) << kern.name;
}

TEST(DivisionLanes, EveryEdgePairAtEveryEdgeCount) {
    const std::vector<int32_t> e = edgeValues32();
    std::vector<int32_t> num, den;
    for (const int32_t a : e) {
        for (const int32_t b : e) {
            num.push_back(a);
            den.push_back(b);
        }
    }
    for (const Kernel &kern : kernels()) {
        for (const int16_t q : kEdgeQ) check(kern, num, den, q);
    }
}

TEST(DivisionLanes, SeededRandomTriples) {
    // Half the blocks at the engine's Q8, the rest at random counts (mostly
    // near the useful range, some anywhere in int16); operands of random bit
    // length and sign, with an occasional zero denominator.
    anr_test::Rng rng(0x6a1d2bc3u);
    constexpr int kBlock = 4096;
    std::vector<int32_t> num(kBlock), den(kBlock);
    for (int block = 0; block < 1000; ++block) {
        for (int k = 0; k < kBlock; ++k) {
            num[k] = (rng.next32() & 7) == 0 ? static_cast<int32_t>(rng.next32()) : spread32(rng);
            den[k] = (rng.next32() & 255) == 0 ? 0 : spread32(rng);
        }
        int16_t q = 8;
        if (block % 2 == 1)
            q = static_cast<int16_t>(block % 8 == 1 ? rng.range(-32768, 32767) : rng.range(-70, 70));
        for (const Kernel &kern : kernels()) check(kern, num, den, q);
    }
}

TEST(DivisionLanes, EveryLengthWithTails) {
    // The engine divides 24 or 30 bands; every length up to 37 covers the
    // vector blocks and each tail, with full-scale, alternating and zero entries.
    anr_test::Rng rng(77);
    for (int32_t n = 0; n <= 37; ++n) {
        std::vector<int32_t> num(static_cast<size_t>(n)), den(static_cast<size_t>(n));
        for (int32_t k = 0; k < n; ++k) {
            switch (k % 5) {
                case 0: num[k] = kMax32; den[k] = (k & 1) ? kMin32 : 1; break;
                case 1: num[k] = kMin32; den[k] = (k & 2) ? -1 : 0; break;
                case 2: num[k] = 0; den[k] = spread32(rng); break;
                default: num[k] = spread32(rng); den[k] = spread32(rng); break;
            }
        }
        for (const Kernel &kern : kernels()) {
            for (const int16_t q : {int16_t{8}, int16_t{0}, int16_t{31}, int16_t{-32768}})
                check(kern, num, den, q);
        }
    }
}

}  // namespace
