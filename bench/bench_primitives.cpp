// SPDX-License-Identifier: BSD-3-Clause
// Cost of the scalar primitives (division, square root, logarithm, power of
// ten) per call, over a spread of inputs so that every table segment and
// both norm parities are hit.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "tovra_anr/tovra_anr_stages.h"

namespace {

// 1024 positive values spread over every bit length.
const std::array<int32_t, 1024> &inputs() {
    static const std::array<int32_t, 1024> v = [] {
        std::array<int32_t, 1024> a{};
        uint64_t s = 0x9E3779B97F4A7C15ull;
        for (size_t i = 0; i < a.size(); ++i) {
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            const int bits = static_cast<int>(i % 31) + 1;
            a[i] = static_cast<int32_t>((s >> 33) & ((uint64_t{1} << bits) - 1)) | 1;
        }
        return a;
    }();
    return v;
}

void BM_Divide(benchmark::State &state) {
    const auto &v = inputs();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Tovra_ipcANR_L_divide_Q(v[i], v[(i + 517) & 1023], 15));
        i = (i + 1) & 1023;
    }
}
BENCHMARK(BM_Divide);

void BM_SquareRoot(benchmark::State &state) {
    const auto &v = inputs();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Tovra_ipcANR_sqrt_lut(v[i]));
        i = (i + 1) & 1023;
    }
}
BENCHMARK(BM_SquareRoot);

void BM_Logarithm(benchmark::State &state) {
    const auto &v = inputs();
    size_t i = 0;
    int16_t e = 0, f = 0;
    for (auto _ : state) {
        Tovra_ipcANR_Log2(v[i], &e, &f);
        benchmark::DoNotOptimize(e);
        benchmark::DoNotOptimize(f);
        i = (i + 1) & 1023;
    }
}
BENCHMARK(BM_Logarithm);

void BM_PowerOfTen(benchmark::State &state) {
    const auto &v = inputs();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Tovra_ipcANR_fnExp10(-(v[i] >> 2) - 1));
        i = (i + 1) & 1023;
    }
}
BENCHMARK(BM_PowerOfTen);

}  // namespace
