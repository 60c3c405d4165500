// SPDX-License-Identifier: BSD-3-Clause
// Cost of each detector per frame, at both rates, on the bins and bands of a
// harmonic frame with an instance whose detector state has run for a few
// seconds of such frames.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "bench_support.h"
#include "tovra_anr/tovra_anr.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

enum class Detector { StableTone, SubbandPresence, FrameVad1, FrameVad2 };

template <Detector D>
void BM_Detector(benchmark::State &state) {
    const auto rateFlag = static_cast<uint8_t>(state.range(0));
    void *anr = anr_bench::makeInstance(state, rateFlag);
    if (anr == nullptr) return;
    auto *st = static_cast<Tovra_ANR_State *>(anr);

    const std::array<int16_t, TOVRA_ANR_MAX_FRAME> frame = anr_bench::runHarmonicFrames(anr, 300, 5000.0);

    alignas(32) static int32_t timeBuffer[2 * TOVRA_ANR_MAX_FFT];
    alignas(32) static int32_t spectrum[2 * TOVRA_ANR_MAX_FFT];
    std::array<int32_t, TOVRA_ANR_MAX_FFT / 2 + 1> binPower{};
    std::array<int32_t, TOVRA_ANR_MAX_BANDS> bands{};
    std::array<int32_t, TOVRA_ANR_VAD_BANDS> noise{};
    int16_t fftScale = 0;
    Tovra_ipcANR_PreProcess(st, frame.data(), timeBuffer);
    Tovra_ipcANR_FFT(static_cast<int16_t>(st->fftLen), timeBuffer, spectrum, st->fftSpec, &fftScale);
    Tovra_ipcANR_Calc_Pow(st, spectrum, 0, fftScale, binPower.data());
    Tovra_ipcANR_BinToBand(st, binPower.data(), rateFlag, bands.data());
    for (size_t b = 0; b < noise.size(); ++b) noise[b] = bands[b] / 4 + 1;

    for (auto _ : state) {
        int32_t r = 0;
        if constexpr (D == Detector::StableTone) r = Tovra_ipcANR_TonalStabDet(&st->tonal, &binPower[12]);
        if constexpr (D == Detector::SubbandPresence) Tovra_ipcANR_VAD3_Subband(st, bands.data());
        if constexpr (D == Detector::FrameVad1) r = Tovra_ipcANR_VAD1_Frame(st, bands.data(), 0);
        if constexpr (D == Detector::FrameVad2) r = Tovra_ipcANR_VAD2_Frame(st, bands.data(), noise.data());
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
}
BENCHMARK_TEMPLATE(BM_Detector, Detector::StableTone)->Arg(0)->Arg(1)->ArgName("rateFlag");
BENCHMARK_TEMPLATE(BM_Detector, Detector::SubbandPresence)->Arg(0)->Arg(1)->ArgName("rateFlag");
BENCHMARK_TEMPLATE(BM_Detector, Detector::FrameVad1)->Arg(0)->Arg(1)->ArgName("rateFlag");
BENCHMARK_TEMPLATE(BM_Detector, Detector::FrameVad2)->Arg(0)->Arg(1)->ArgName("rateFlag");

}  // namespace
