// SPDX-License-Identifier: BSD-3-Clause
// Cost of the platform FFT at the engine's two sizes (N = 256 and 512),
// forward and inverse, on random data with the `order` bits of headroom
// the engine's wrappers give it.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "vesk_common/vesk_common.h"

namespace {

constexpr int32_t kMaxN = 512;

struct FftBenchData {
    alignas(32) std::array<int32_t, 2 * kMaxN> src{};
    alignas(32) std::array<int32_t, 2 * kMaxN> dst{};
    alignas(8) std::array<unsigned char, VESK_FFT_SPEC_BYTES> area{};

    explicit FftBenchData(int32_t order) {
        // A fixed linear congruential sequence, its top bits shifted down
        // to leave `order` bits of headroom.
        uint32_t s = 12345u;
        for (int32_t& v : src) {
            s = s * 1664525u + 1013904223u;
            v = static_cast<int32_t>(s) >> order;
        }
    }
};

template <bool kInverse>
void fftBench(benchmark::State& state) {
    const int32_t order = static_cast<int32_t>(state.range(0));
    FftBenchData d(order);
    if (Tovra_FFTInit_C_SC32(d.area.data(), order) != 0) {
        state.SkipWithError("FFT init failed");
        return;
    }
    const void* area = d.area.data();
    for (auto _ : state) {
        const int32_t rc = kInverse ? Tovra_FFTInv_CToC_SC32_Sfs(d.src.data(), d.dst.data(), area, 0)
                                    : Tovra_FFTFwd_CToC_SC32_Sfs(d.src.data(), d.dst.data(), area, 0);
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t{1} << order));
    state.SetLabel("N=" + std::to_string(1 << order));
}

void BM_FftForward(benchmark::State& state) { fftBench<false>(state); }
void BM_FftInverse(benchmark::State& state) { fftBench<true>(state); }

}  // namespace

// Argument: the order (8: N = 256, 9: N = 512).
BENCHMARK(BM_FftForward)->Arg(8)->Arg(9);
BENCHMARK(BM_FftInverse)->Arg(8)->Arg(9);
