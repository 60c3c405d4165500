// SPDX-License-Identifier: BSD-3-Clause
// Cost of the power spectrum and the band mapping per frame, at both rates,
// on the spectrum of a windowed harmonic frame.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "bench_support.h"
#include "tovra_anr/tovra_anr.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

void BM_PowerSpectrumAndBands(benchmark::State &state) {
    const auto rateFlag = static_cast<uint8_t>(state.range(0));
    void *anr = anr_bench::makeInstance(state, rateFlag);
    if (anr == nullptr) return;
    auto *st = static_cast<Tovra_ANR_State *>(anr);
    alignas(32) static int32_t timeBuffer[2 * TOVRA_ANR_MAX_FFT];
    alignas(32) static int32_t spectrum[2 * TOVRA_ANR_MAX_FFT];
    std::array<int16_t, TOVRA_ANR_MAX_FRAME> frame{};
    for (int32_t i = 0; i < st->frameLen; ++i) {
        double v = 0;
        for (int h = 1; h < 6; ++h) v += std::sin(2 * M_PI * 150.0 * h * i / (rateFlag ? 16000 : 8000)) / h;
        frame[static_cast<size_t>(i)] = static_cast<int16_t>(6000 * v);
    }
    int16_t fftScale = 0;
    Tovra_ipcANR_PreProcess(st, frame.data(), timeBuffer);
    Tovra_ipcANR_PreProcess(st, frame.data(), timeBuffer);
    Tovra_ipcANR_FFT(static_cast<int16_t>(st->fftLen), timeBuffer, spectrum, st->fftSpec, &fftScale);

    std::array<int32_t, TOVRA_ANR_MAX_FFT / 2 + 1> binPower{};
    std::array<int32_t, TOVRA_ANR_MAX_BANDS> bandMagnitude{};
    for (auto _ : state) {
        Tovra_ipcANR_Calc_Pow(st, spectrum, 0, fftScale, binPower.data());
        Tovra_ipcANR_BinToBand(st, binPower.data(), rateFlag, bandMagnitude.data());
        benchmark::DoNotOptimize(bandMagnitude.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PowerSpectrumAndBands)->Arg(0)->Arg(1)->ArgName("rateFlag");

}  // namespace
