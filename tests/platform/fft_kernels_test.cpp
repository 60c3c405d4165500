// SPDX-License-Identifier: BSD-3-Clause
// Every vector version of the transform against the plain passes, bit for
// bit: each order, both directions, real and complex input, with and
// without headroom, at the extremes of the int32 range; the plans the
// engine's calls get; and nothing written past the output. The vector
// versions that this processor can run are tested (NEON on aarch64; SSE4.1
// and AVX2 on x86-64 where present).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fft_kernels.h"
#include "test_support.h"

namespace {

using vesk::fft::InputSummary;
using vesk::fft::Plan;

constexpr int32_t kMaxN = 512;
constexpr int32_t kMarker = 0x5A5A5A5A;

struct Kernel {
    const char* name;
    InputSummary (*summarise)(const int32_t*, int32_t) noexcept;
    void (*run)(const Plan&, const int32_t*, int32_t*, int32_t*) noexcept;
};

// The vector versions this processor can run.
std::vector<Kernel> vectorKernels() {
    std::vector<Kernel> k;
#if defined(__ARM_NEON)
    k.push_back({"neon", vesk::fft::summariseNeon, vesk::fft::runNeon});
#endif
#if defined(__wasm_simd128__)
    k.push_back({"simd128", vesk::fft::summariseSimd128, vesk::fft::runSimd128});
#endif
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse4.1")) k.push_back({"sse4.1", vesk::fft::summariseSse41, vesk::fft::runSse41});
    if (__builtin_cpu_supports("avx2")) k.push_back({"avx2", vesk::fft::summariseAvx2, vesk::fft::runAvx2});
#endif
    return k;
}

enum class Fill { kRandom, kReal, kRealNoHeadroom, kFullScale, kExtremes, kAlternating, kImpulse, kZero };

const char* fillName(Fill f) {
    switch (f) {
        case Fill::kRandom: return "random";
        case Fill::kReal: return "real";
        case Fill::kRealNoHeadroom: return "real-no-headroom";
        case Fill::kFullScale: return "full-scale";
        case Fill::kExtremes: return "extremes";
        case Fill::kAlternating: return "alternating";
        case Fill::kImpulse: return "impulse";
        case Fill::kZero: return "zero";
    }
    return "?";
}

// n complex values of the given kind; `limit` is the largest component
// that keeps the order's headroom.
void fill(Fill kind, anr_test::Rng& rng, int32_t* x, int32_t n, int32_t order) {
    const int32_t limit = static_cast<int32_t>((int64_t{1} << (31 - order)) - 1);
    for (int32_t k = 0; k < 2 * n; ++k) {
        int32_t v = 0;
        const bool imag = (k & 1) != 0;
        switch (kind) {
            case Fill::kRandom: v = static_cast<int32_t>(rng.range(-limit, limit)); break;
            case Fill::kReal: v = imag ? 0 : static_cast<int32_t>(rng.range(-limit - 1, limit)); break;
            case Fill::kRealNoHeadroom: v = imag ? 0 : static_cast<int32_t>(rng.next32()); break;
            case Fill::kFullScale: v = static_cast<int32_t>(rng.next32()); break;
            case Fill::kExtremes: v = rng.range(0, 1) ? INT32_MAX : INT32_MIN; break;
            case Fill::kAlternating: v = (k / 2) % 2 ? limit : -limit; break;
            case Fill::kImpulse: v = k == 0 ? limit : (k == 1 ? -limit / 3 : 0); break;
            case Fill::kZero: v = 0; break;
        }
        x[k] = v;
    }
}

struct Buffers {
    alignas(32) std::array<int32_t, 2 * kMaxN> src{};
    alignas(32) std::array<int32_t, 2 * kMaxN + 16> dst{};
    alignas(32) std::array<int32_t, 2 * kMaxN> work{};
};

// Runs one kernel's whole call (summary, plan, passes) into b.dst, with
// markers after the output.
void runWith(const Kernel& k, bool inverse, int32_t order, Buffers& b) {
    const int32_t n = int32_t{1} << order;
    std::fill(b.dst.begin(), b.dst.end(), kMarker);
    const InputSummary s = k.summarise(b.src.data(), n);
    const Plan plan = vesk::fft::planFor(order, inverse, s);
    k.run(plan, b.src.data(), b.dst.data(), b.work.data());
}

TEST(FftKernels, EveryVectorVersionMatchesThePlainPasses) {
    const Kernel plain{"plain", vesk::fft::summarisePlain, vesk::fft::runPlain};
    const std::vector<Kernel> kernels = vectorKernels();
    if (kernels.empty()) GTEST_SKIP() << "no vector version runs on this processor";
    const Fill fills[] = {Fill::kRandom,    Fill::kReal,        Fill::kRealNoHeadroom, Fill::kFullScale,
                          Fill::kExtremes, Fill::kAlternating, Fill::kImpulse,        Fill::kZero};
    for (int32_t order = vesk::fft::kMinVectorOrder; order <= 9; ++order) {
        const int32_t n = int32_t{1} << order;
        for (bool inverse : {false, true}) {
            for (Fill f : fills) {
                const uint64_t seed = 0xF7C0000u + static_cast<uint64_t>(order * 64 + inverse * 32) +
                                      static_cast<uint64_t>(f);
                anr_test::Rng rng(seed);
                for (int rep = 0; rep < 3; ++rep) {
                    Buffers want, got;
                    fill(f, rng, want.src.data(), n, order);
                    got.src = want.src;
                    runWith(plain, inverse, order, want);
                    for (const Kernel& k : kernels) {
                        runWith(k, inverse, order, got);
                        const std::string what = std::string(k.name) + " order " + std::to_string(order) +
                                                 (inverse ? " inverse " : " forward ") + fillName(f) +
                                                 " seed " + std::to_string(seed);
                        ASSERT_EQ(got.src, want.src) << what << ": input changed";
                        for (size_t i = 0; i < got.dst.size(); ++i) {
                            ASSERT_EQ(got.dst[i], want.dst[i]) << what << ", element " << i;
                        }
                        for (size_t i = 2 * static_cast<size_t>(n); i < got.dst.size(); ++i) {
                            ASSERT_EQ(got.dst[i], kMarker) << what << ": written past the output";
                        }
                    }
                }
            }
        }
    }
}

// The plans of the engine's calls run on the vector passes (none of them
// has a wide last pass, which only the plain passes implement), and real
// input takes the half-length path.
TEST(FftKernels, EngineCallsTakeTheVectorPlans) {
    for (int32_t order : {8, 9}) {
        const uint32_t peak = (uint32_t{1} << (31 - order)) - 1;  // exactly `order` bits of headroom
        const Plan fwd = vesk::fft::planFor(order, false, {peak, 0});
        EXPECT_TRUE(fwd.realInput) << order;
        EXPECT_FALSE(fwd.wideLast) << order;
        EXPECT_EQ(fwd.order, order - 1);
        const Plan inv = vesk::fft::planFor(order, true, {peak, peak});
        EXPECT_FALSE(inv.realInput) << order;
        EXPECT_FALSE(inv.wideLast) << order;
        EXPECT_GT(inv.finalShift, 0) << order;
        // Complex input with the promised headroom may exceed int32 after a
        // forward transform: the last pass sums in 64 bits and saturates.
        EXPECT_TRUE(vesk::fft::planFor(order, false, {peak, 1}).wideLast) << order;
    }
}

}  // namespace
