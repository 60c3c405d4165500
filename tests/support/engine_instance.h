/* SPDX-License-Identifier: BSD-3-Clause */
// One engine instance in its own block, for the tests that run the engine
// through the shared library: created with a parameter record, read back,
// and run over a whole signal frame by frame.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tovra_anr/tovra_anr.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace anr_test {

// The defaults with a chosen rate and filter setting.
inline Tovra_ANR_Params paramsFor(uint8_t rateFlag, uint8_t hpfEnable = 1) {
    Tovra_ANR_Params p = g_stTovra_ANR_Params;
    p.rateFlag = rateFlag;
    p.hpfEnable = hpfEnable;
    return p;
}

struct EngineInstance {
    alignas(8) std::array<uint8_t, TOVRA_ANR_MEMORY_SIZE> block{};
    void *handle = nullptr;

    explicit EngineInstance(const Tovra_ANR_Params &p = g_stTovra_ANR_Params) {
        EXPECT_EQ(Tovra_ipcANR_Init(&handle, block.data(), block.size(), &p), 0);
    }
    EngineInstance(uint8_t rateFlag, uint8_t hpfEnable) : EngineInstance(paramsFor(rateFlag, hpfEnable)) {}

    Tovra_ANR_State *state() { return static_cast<Tovra_ANR_State *>(handle); }
    int32_t frameLen() { return state()->frameLen; }

    Tovra_ANR_Params params() {
        Tovra_ANR_Params p{};
        EXPECT_EQ(Tovra_ipcANR_GetParams(handle, &p), 0);
        return p;
    }

    // Applies every whole frame of `in`; a trailing part frame stays zero.
    std::vector<int16_t> run(const std::vector<int16_t> &in) {
        std::vector<int16_t> out(in.size());
        const size_t n = static_cast<size_t>(frameLen());
        for (size_t i = 0; i + n <= in.size(); i += n)
            EXPECT_EQ(Tovra_ipcANR_Apply(handle, &in[i], &out[i]), 0);
        return out;
    }
};

}  // namespace anr_test
