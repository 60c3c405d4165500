// SPDX-License-Identifier: BSD-3-Clause
// Init's failure at the FFT step: the platform call is wrapped at link time
// so it can fail. The block is then cleared and configured but untagged, so
// every handle-checking function rejects it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "tovra_anr/tovra_anr.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {
int gResult = 0;
void *gSeenArea = nullptr;
int32_t gSeenOrder = -1;
}  // namespace

extern "C" int32_t __real_Tovra_FFTInit_C_SC32(void *area, int32_t order);
extern "C" int32_t __wrap_Tovra_FFTInit_C_SC32(void *area, int32_t order) {
    gSeenArea = area;
    gSeenOrder = order;
    return gResult != 0 ? gResult : __real_Tovra_FFTInit_C_SC32(area, order);
}

namespace {

TEST(EngineInitFftFailure, ReturnsMinus19AndLeavesNoTag) {
    for (const uint8_t rate : {0, 1}) {
        alignas(8) static std::array<uint8_t, TOVRA_ANR_MEMORY_SIZE> block;
        block.fill(0x5A);
        Tovra_ANR_Params p = g_stTovra_ANR_Params;
        p.rateFlag = rate;
        void *handle = reinterpret_cast<void *>(0x1234);
        gResult = 1;
        EXPECT_EQ(Tovra_ipcANR_Init(&handle, block.data(), block.size(), &p), -19);
        EXPECT_EQ(handle, reinterpret_cast<void *>(0x1234));

        auto *st = static_cast<Tovra_ANR_State *>(static_cast<void *>(block.data()));  // the block is 8-aligned
        EXPECT_EQ(gSeenArea, static_cast<void *>(st->fftSpec));
        EXPECT_EQ(gSeenOrder, rate == 1 ? 9 : 8);
        EXPECT_EQ(st->tag, 0u) << "the block was cleared and carries no tag";
        EXPECT_EQ(st->frameLen, rate == 1 ? 160 : 80) << "configured before the FFT step";

        int16_t frame[160] = {};
        Tovra_ANR_Params q{};
        EXPECT_EQ(Tovra_ipcANR_Apply(st, frame, frame), -16);
        EXPECT_EQ(Tovra_ipcANR_SetParams(st, &g_stTovra_ANR_Params), -16);
        EXPECT_EQ(Tovra_ipcANR_GetParams(st, &q), -16);

        // The same block works once the FFT set-up succeeds.
        gResult = 0;
        ASSERT_EQ(Tovra_ipcANR_Init(&handle, block.data(), block.size(), &p), 0);
        EXPECT_EQ(Tovra_ipcANR_Apply(handle, frame, frame), 0);
    }
}

}  // namespace
