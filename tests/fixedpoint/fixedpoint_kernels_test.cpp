// SPDX-License-Identifier: BSD-3-Clause
// The fixed-point primitives' kernels (fixedpoint/fixedpoint_kernels.h), every
// version of each against its reference.
//
// divideEach:
//   The divisions done many at a time against divideReference: every pair of
//   edge values at every edge count q, millions of seeded random triples, and
//   every length from 0 to 37 with marker values past the outputs. Every
//   vector version runs on the same inputs as the plain loop.
//
// smoothStep and smoothThree:
//   The vector loops of the two per-frame recursive smoothings against their
//   plain loops: the same inputs to both, separate and in-place arrays, every
//   length from 0 to 40 (the engine uses 1, 22, 24, 28 and 30), every output
//   element compared, and markers just past the counted elements.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/division.h"
#include "fixedpoint/fixedpoint_kernels.h"
#include "fixedpoint/simd.h"
#include "fixedpoint/smoothing.h"
#include "kernel_versions.h"
#include "test_support.h"

namespace {
namespace division {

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

}  // namespace division
}  // namespace

namespace {
namespace smoothing {

constexpr int32_t kMarker = 0x5A5A5A5A;
constexpr int kMaxCount = 40;
constexpr int kGuard = 4;

// Values and weights at the extremes, of every magnitude, and near each other.
int32_t value32(anr_test::Rng &rng) {
    static constexpr int32_t kEdges[] = {INT32_MIN, INT32_MIN + 1, -65537, -65536, -32769,
                                         -32768,    -1,            0,      1,      32767,
                                         32768,     65535,         65536,  INT32_MAX - 1,
                                         INT32_MAX};
    switch (rng.range(0, 3)) {
        case 0: return kEdges[rng.range(0, static_cast<int64_t>(std::size(kEdges)) - 1)];
        case 1: return static_cast<int32_t>(rng.next32());
        case 2: return static_cast<int32_t>(rng.next32()) >> rng.range(1, 31);
        default: return static_cast<int32_t>(rng.range(-70000, 70000));
    }
}

int16_t weight(anr_test::Rng &rng) {
    static constexpr int16_t kEdges[] = {INT16_MIN, INT16_MIN + 1, -1, 0, 1, 6554, 32767};
    switch (rng.range(0, 2)) {
        case 0: return kEdges[rng.range(0, static_cast<int64_t>(std::size(kEdges)) - 1)];
        case 1: return static_cast<int16_t>(rng.range(0, INT16_MAX));
        default: return static_cast<int16_t>(rng.range(INT16_MIN, INT16_MAX));
    }
}

// One call's operands: y (updated), two sources and two weight arrays, each
// with guard elements after the counted ones.
struct Operands {
    std::vector<int32_t> y, a, b;
    std::vector<int16_t> wa, wb;
};

[[maybe_unused]] Operands randomOperands(anr_test::Rng &rng, int count) {
    Operands o;
    const size_t n = static_cast<size_t>(count + kGuard);
    o.y.assign(n, kMarker);
    o.a.assign(n, kMarker);
    o.b.assign(n, kMarker);
    o.wa.assign(n, 0);
    o.wb.assign(n, 0);
    for (int i = 0; i < count; ++i) {
        o.y[i] = value32(rng);
        // Sources unrelated to y, or a few units away (small steps round down).
        o.a[i] = rng.range(0, 1) ? value32(rng) : static_cast<int32_t>(o.y[i] ^ rng.range(0, 3));
        o.b[i] = value32(rng);
        o.wa[i] = weight(rng);
        o.wb[i] = weight(rng);
    }
    return o;
}

// How a kernel is called: separate arrays, or y as its own source.
using Kernel = std::function<void(Operands &, int count, bool inPlace)>;
struct KernelCase {
    std::string name;
    Kernel run;
};

// Every version of both loops (tests/support/kernel_versions.h), the plain
// one of each first.
std::vector<KernelCase> kernelCases(bool plain) {
    std::vector<KernelCase> cases;
    for (const auto &v : tovra::fx::test::smoothStepVersions()) {
        if ((std::string(v.isa) == "plain") != plain) continue;
        cases.push_back({std::string("smoothStep ") + v.isa, [run = v.run](Operands &o, int n, bool inPlace) {
                             run(o.y.data(), inPlace ? o.y.data() : o.a.data(), o.wa.data(), n);
                         }});
    }
    for (const auto &v : tovra::fx::test::smoothThreeVersions()) {
        if ((std::string(v.isa) == "plain") != plain) continue;
        cases.push_back({std::string("smoothThree ") + v.isa, [run = v.run](Operands &o, int n, bool inPlace) {
                             run(o.y.data(), inPlace ? o.y.data() : o.a.data(), o.b.data(), o.wa.data(),
                                 o.wb.data(), n);
                         }});
    }
    return cases;
}

TEST(SmoothingKernels, EveryVersionMatchesPlain) {
    const uint64_t seed = 0x5307;
    const std::vector<KernelCase> plains = kernelCases(true);
    for (const KernelCase &k : kernelCases(false)) {
        SCOPED_TRACE(k.name);
        const KernelCase &reference = plains[k.name.rfind("smoothStep", 0) == 0 ? 0 : 1];
        anr_test::Rng rng(seed);
        for (int count = 0; count <= kMaxCount; ++count) {
            for (int trial = 0; trial < 200; ++trial) {
                const bool inPlace = trial % 4 == 3;
                const Operands input = randomOperands(rng, count);
                Operands plain = input, vector = input;
                reference.run(plain, count, inPlace);
                k.run(vector, count, inPlace);
                for (int i = 0; i < count + kGuard; ++i) {
                    ASSERT_EQ(vector.y[i], plain.y[i])
                        << "seed " << seed << " count " << count << " trial " << trial
                        << " element " << i << (inPlace ? " in place" : "");
                    if (i >= count) {
                        ASSERT_EQ(vector.y[i], kMarker) << "element " << i;
                    }
                }
                ASSERT_EQ(vector.a, input.a);
                ASSERT_EQ(vector.b, input.b);
            }
        }
    }
}

}  // namespace smoothing
}  // namespace
