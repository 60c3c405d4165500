// Shared set-up of the benchmarks: one engine instance per rate in static
// memory, created with the default parameters.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "tovra_anr/tovra_anr.h"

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

}  // namespace anr_bench
