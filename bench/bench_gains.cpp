// SPDX-License-Identifier: BSD-3-Clause
// Cost of the noise estimate, the gain rule, the alternative gain rule and
// the spectral weighting per frame, at both rates, on an instance that has
// run for three seconds of noisy harmonic frames.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "bench_support.h"
#include "tovra_anr/tovra_anr.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

enum class Stage { NoiseEstimate, GainRule, MinimumGain, Weighting };

template <Stage S>
void BM_GainStage(benchmark::State &state) {
    const auto rateFlag = static_cast<uint8_t>(state.range(0));
    void *anr = anr_bench::makeInstance(state, rateFlag);
    if (anr == nullptr) return;
    auto *st = static_cast<Tovra_ANR_State *>(anr);

    anr_bench::runHarmonicFrames(anr, 300, 3000.0, 2048);

    std::array<int32_t, TOVRA_ANR_MAX_BANDS> bands{};
    std::array<int16_t, TOVRA_ANR_MAX_BANDS> snr{}, gains{};
    std::array<int16_t, TOVRA_ANR_MAX_FFT / 2 + 1> binGain{};
    alignas(32) static std::array<int32_t, 2 * TOVRA_ANR_MAX_FFT> spectrum{};
    for (int32_t b = 0; b < st->bandCount; ++b) {
        bands[static_cast<size_t>(b)] = st->noiseMagnitude[b] * (1 + b % 4);
        snr[static_cast<size_t>(b)] = static_cast<int16_t>(256 * (1 + b % 4));
    }
    for (size_t k = 0; k < binGain.size(); ++k) binGain[k] = static_cast<int16_t>(1843 + 120 * k);
    for (size_t k = 0; k < spectrum.size(); ++k) spectrum[k] = static_cast<int32_t>(k * 7919 % 200003) - 100000;

    for (auto _ : state) {
        if constexpr (S == Stage::NoiseEstimate) Tovra_ipcANR_CalcNoise(st, bands.data(), 0, 0);
        if constexpr (S == Stage::GainRule) Tovra_ipcANR_CalcTempGain(st, snr.data());
        if constexpr (S == Stage::MinimumGain) Tovra_ipcANR_CalcGain(st, bands.data(), gains.data());
        if constexpr (S == Stage::Weighting) Tovra_ipcANR_GainMultMag(st, binGain.data(), spectrum.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_TEMPLATE(BM_GainStage, Stage::NoiseEstimate)->Arg(0)->Arg(1)->ArgName("rateFlag");
BENCHMARK_TEMPLATE(BM_GainStage, Stage::GainRule)->Arg(0)->Arg(1)->ArgName("rateFlag");
BENCHMARK_TEMPLATE(BM_GainStage, Stage::MinimumGain)->Arg(0)->Arg(1)->ArgName("rateFlag");
BENCHMARK_TEMPLATE(BM_GainStage, Stage::Weighting)->Arg(0)->Arg(1)->ArgName("rateFlag");

}  // namespace
