/* SPDX-License-Identifier: BSD-3-Clause */
// Shared set-up of the benchmarks: one engine instance per rate in static
// memory, created with the default parameters.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "tovra_anr/tovra_anr.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace anr_bench {

// A fresh instance for rateFlag in a block of its own; null (and the
// benchmark marked as failed) if Init refuses.
inline void *makeInstance(benchmark::State &state, uint8_t rateFlag) {
    alignas(8) static std::array<std::array<uint8_t, TOVRA_ANR_MEMORY_SIZE>, 2> blocks;
    Tovra_ANR_Params p = g_stTovra_ANR_Params;
    p.rateFlag = rateFlag;
    void *anr = nullptr;
    auto &block = blocks[rateFlag ? 1 : 0];
    if (Tovra_ipcANR_Init(&anr, block.data(), block.size(), &p) != 0) {
        state.SkipWithError("Init failed");
        return nullptr;
    }
    return anr;
}

// Runs `frames` frames of a 160 Hz harmonic tone (seven harmonics falling as
// 1/h, `amplitude` per unit) plus, when noiseAmplitude > 0, uniform noise of
// about that peak, so that the detector and noise state is that of a running
// instance. Returns the last frame.
inline std::array<int16_t, TOVRA_ANR_MAX_FRAME> runHarmonicFrames(void *anr, int frames, double amplitude, int noiseAmplitude = 0) {
    auto *st = static_cast<Tovra_ANR_State *>(anr);
    const int rate = st->rateFlag ? 16000 : 8000;
    std::array<int16_t, TOVRA_ANR_MAX_FRAME> frame{}, out{};
    uint32_t lcg = 1;
    for (int i = 0; i < frames; ++i) {
        for (int32_t k = 0; k < st->frameLen; ++k) {
            const double t = static_cast<double>(i * st->frameLen + k) / rate;
            double v = 0;
            for (int h = 1; h < 8; ++h) v += std::sin(2 * M_PI * 160.0 * h * t) / h;
            lcg = lcg * 1664525u + 1013904223u;
            const int32_t n = noiseAmplitude > 0
                                  ? static_cast<int32_t>(lcg >> 16) % (2 * noiseAmplitude + 1) - noiseAmplitude
                                  : 0;
            frame[static_cast<size_t>(k)] = static_cast<int16_t>(amplitude * v + n);
        }
        Tovra_ipcANR_Apply(anr, frame.data(), out.data());
    }
    return frame;
}

}  // namespace anr_bench
