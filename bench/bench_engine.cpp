// SPDX-License-Identifier: BSD-3-Clause
// Per-frame cost of the engine through its public entry point, at both
// rates, on a speech-like signal.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench_support.h"
#include "tovra_anr/tovra_anr.h"

namespace {

void BM_Apply(benchmark::State &state) {
    const auto rateFlag = static_cast<uint8_t>(state.range(0));
    const int fs = rateFlag ? 16000 : 8000;
    const int frameLen = fs / 100;
    void *anr = anr_bench::makeInstance(state, rateFlag);
    if (anr == nullptr) return;
    // 100 frames of harmonics with a little wobble.
    std::vector<int16_t> in(100 * static_cast<size_t>(frameLen)), out(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const double t = static_cast<double>(i) / fs;
        double v = 0;
        for (int h = 1; h < 6; ++h) v += std::sin(2 * M_PI * 150.0 * h * t) / h;
        in[i] = static_cast<int16_t>(6000 * v + ((i * 7919) % 601) - 300);
    }
    size_t pos = 0;
    for (auto _ : state) {
        Tovra_ipcANR_Apply(anr, &in[pos], &out[pos]);
        benchmark::DoNotOptimize(out[pos]);
        pos = (pos + frameLen) % in.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 0.01, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Apply)->Arg(0)->Arg(1)->ArgName("rateFlag");

}  // namespace
