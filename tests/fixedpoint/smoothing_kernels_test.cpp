// The vector loops of the two per-frame recursive smoothings against their
// plain loops: the same inputs to both, separate and in-place arrays, every
// length from 0 to 40 (the engine uses 1, 22, 24, 28 and 30), every output
// element compared, and markers just past the counted elements.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fixedpoint/simd.h"
#include "fixedpoint/smoothing.h"
#include "kernel_versions.h"
#include "test_support.h"

namespace {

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
    for (const auto &[isa, run] : tovra::fx::test::smoothStepVersions()) {
        if ((std::string(isa) == "plain") != plain) continue;
        cases.push_back({std::string("smoothStep ") + isa, [run = run](Operands &o, int n, bool inPlace) {
                             run(o.y.data(), inPlace ? o.y.data() : o.a.data(), o.wa.data(), n);
                         }});
    }
    for (const auto &[isa, run] : tovra::fx::test::smoothThreeVersions()) {
        if ((std::string(isa) == "plain") != plain) continue;
        cases.push_back({std::string("smoothThree ") + isa, [run = run](Operands &o, int n, bool inPlace) {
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

}  // namespace
