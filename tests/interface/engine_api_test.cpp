// SPDX-License-Identifier: BSD-3-Clause
// The engine interface: memory contract and alignment, validation order and
// bounds in Init, Check and SetParams, parameter read-back, the version
// record and Apply's argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine_instance.h"
#include "tovra_anr/tovra_anr.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

constexpr size_t kSize = TOVRA_ANR_MEMORY_SIZE;

// A block of kSize bytes at a chosen offset from an 8-byte boundary, with
// marker bytes around it.
struct GuardedBlock {
    static constexpr size_t kGuard = 64;
    alignas(8) std::array<uint8_t, kSize + 2 * kGuard + 8> bytes;
    size_t offset;

    explicit GuardedBlock(size_t misalign) : offset(kGuard + misalign) { bytes.fill(0xA5); }
    uint8_t *block() { return bytes.data() + offset; }
};

using Instance = anr_test::EngineInstance;

bool sameFields(const Tovra_ANR_Params &a, const Tovra_ANR_Params &b) {
    return std::memcmp(&a, &b, 15) == 0;
}

TEST(EngineSize, ReportsTheBlockSize) {
    uint32_t size = 0;
    EXPECT_EQ(Tovra_ipcANR_GetSize(&size), 0);
    EXPECT_EQ(size, 11536u);
    EXPECT_EQ(Tovra_ipcANR_GetSize(nullptr), -1);
}

// The record is a C struct in native byte order: the defaults' bytes as a
// little-endian processor holds them, each 16- and 32-bit field reversed on
// a big-endian one.
TEST(EngineDefaults, RecordBytesAndValidity) {
    uint8_t expected[20] = {0x00, 0x01, 0x19, 0x00, 0xFF, 0x7F, 0x19, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    if constexpr (std::endian::native == std::endian::big) {
        for (size_t at : {2, 4, 6, 8, 10, 12}) std::swap(expected[at], expected[at + 1]);
        std::reverse(expected + 16, expected + 20);
    }
    ASSERT_EQ(sizeof(Tovra_ANR_Params), 20u);
    EXPECT_EQ(std::memcmp(&g_stTovra_ANR_Params, expected, 20), 0);
    EXPECT_EQ(Tovra_ipcANR_Check(&g_stTovra_ANR_Params, 1), 0);
}

// An exact-size block at every alignment: the handle is the first 8-byte
// boundary, and nothing outside the state is written.
TEST(EngineInit, ExactBlockAtEveryAlignment) {
    for (size_t misalign = 0; misalign < 8; ++misalign) {
        GuardedBlock g(misalign);
        void *handle = nullptr;
        ASSERT_EQ(Tovra_ipcANR_Init(&handle, g.block(), kSize, &g_stTovra_ANR_Params), 0)
            << "misalign " << misalign;
        const auto start = reinterpret_cast<uintptr_t>(g.block());
        const uintptr_t expected = (start + 7) & ~uintptr_t{7};
        EXPECT_EQ(reinterpret_cast<uintptr_t>(handle), expected) << "misalign " << misalign;

        const size_t stateBegin = reinterpret_cast<uint8_t *>(handle) - g.bytes.data();
        const size_t stateEnd = stateBegin + sizeof(Tovra_ANR_State);
        EXPECT_LE(stateEnd, g.offset + kSize) << "state runs past the block";
        for (size_t i = 0; i < g.bytes.size(); ++i) {
            if (i >= stateBegin && i < stateEnd) continue;
            ASSERT_EQ(g.bytes[i], 0xA5) << "byte " << i << " outside the state was written";
        }
        int16_t frame[80] = {};
        EXPECT_EQ(Tovra_ipcANR_Apply(handle, frame, frame), 0);
    }
}

TEST(EngineInit, HandleIsTheAlignedAddressInsideTheBlock) {
    GuardedBlock g(3);
    void *handle = nullptr;
    ASSERT_EQ(Tovra_ipcANR_Init(&handle, g.block(), kSize, &g_stTovra_ANR_Params), 0);
    EXPECT_EQ(static_cast<uint8_t *>(handle), g.block() + 5);
}

TEST(EngineInit, NullArgumentsInOrder) {
    alignas(8) static uint8_t block[kSize];
    void *handle = reinterpret_cast<void *>(0x1234);
    EXPECT_EQ(Tovra_ipcANR_Init(nullptr, nullptr, kSize, nullptr), -2);
    EXPECT_EQ(Tovra_ipcANR_Init(&handle, nullptr, kSize, nullptr), -3);
    EXPECT_EQ(Tovra_ipcANR_Init(&handle, block, kSize, nullptr), -4);
    EXPECT_EQ(handle, reinterpret_cast<void *>(0x1234)) << "a failed Init wrote the handle";
}

TEST(EngineInit, SmallBlockIsReportedAfterTheRecord) {
    alignas(8) static uint8_t block[kSize];
    void *handle = reinterpret_cast<void *>(0x1234);
    EXPECT_EQ(Tovra_ipcANR_Init(&handle, block, kSize - 1, &g_stTovra_ANR_Params), -5);
    Tovra_ANR_Params bad = g_stTovra_ANR_Params;
    bad.maxAttenDb = 26;
    EXPECT_EQ(Tovra_ipcANR_Init(&handle, block, kSize - 1, &bad), -7);
    EXPECT_EQ(Tovra_ipcANR_Init(&handle, block, 0, &bad), -7);
    EXPECT_EQ(handle, reinterpret_cast<void *>(0x1234));
}

TEST(EngineInit, LaysTheRateConfigurationAndStartValues) {
    struct RateCase {
        uint8_t rateFlag;
        int32_t fftLen, winLen, frameLen, bandCount;
        const int16_t *coefA, *coefB, *window;
    };
    const RateCase cases[] = {
        {0, 256, 160, 80, 24, tovra_ipcanr_hpFilterCoefA_8k, tovra_ipcanr_hpFilterCoefB_8k,
         tovra_ipcanr_fftWinCoef_8k},
        {1, 512, 320, 160, 30, tovra_ipcanr_hpFilterCoefA_16k, tovra_ipcanr_hpFilterCoefB_16k,
         tovra_ipcanr_fftWinCoef_16k},
    };
    for (const RateCase &c : cases) {
        alignas(8) static uint8_t block[kSize];
        std::memset(block, 0xEE, sizeof block);  // a dirty block: Init clears it
        Tovra_ANR_Params p = g_stTovra_ANR_Params;
        p.rateFlag = c.rateFlag;
        void *handle = nullptr;
        ASSERT_EQ(Tovra_ipcANR_Init(&handle, block, kSize, &p), 0);
        const auto *st = static_cast<const Tovra_ANR_State *>(handle);
        // The tag is a native word: "TRNA" in memory on a little-endian
        // processor, "ANRT" on a big-endian one.
        EXPECT_EQ(st->tag, 0x414E5254u);
        EXPECT_EQ(std::memcmp(&st->tag, std::endian::native == std::endian::big ? "ANRT" : "TRNA", 4), 0);
        EXPECT_EQ(st->fftLen, c.fftLen);
        EXPECT_EQ(st->winLen, c.winLen);
        EXPECT_EQ(st->frameLen, c.frameLen);
        EXPECT_EQ(st->bandCount, c.bandCount);
        EXPECT_EQ(st->frameCount, 0);
        EXPECT_EQ(st->hpfCoefA, c.coefA);
        EXPECT_EQ(st->hpfCoefB, c.coefB);
        EXPECT_EQ(st->fftWindow, c.window);
        EXPECT_EQ(st->tonal.tonalThrMin, 0x140000);
        EXPECT_EQ(st->tonal.tonalThrRef, 0x158000);
        EXPECT_EQ(st->tonal.tonalThrMax, 0x160000);
        for (int b = 0; b < 30; ++b) {
            EXPECT_EQ(st->minGainPrevSnr[b], 512);
            EXPECT_EQ(st->tempGainBandFactor[b], 31129);
            EXPECT_EQ(st->noiseMagnitude[b], 0);
            EXPECT_EQ(st->bandGain[b], 0);
        }
        EXPECT_EQ(st->hpfInHist[0], 0);
        EXPECT_EQ(st->hpfOutHist[1], 0);
        EXPECT_EQ(st->overlapBuffer[159], 0);
        EXPECT_EQ(st->analysisHistory[0], 0);
        EXPECT_EQ(st->loudNoiseFlag, 0);
        EXPECT_EQ(st->tonal.historyValid, 0);
    }
}

TEST(EngineInit, ReinitialisingStartsAFreshInstance) {
    Instance inst;
    int16_t frame[80];
    for (int i = 0; i < 80; ++i) frame[i] = static_cast<int16_t>(i * 300 - 12000);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Tovra_ipcANR_Apply(inst.handle, frame, frame), 0);
    EXPECT_EQ(inst.state()->frameCount, 5);
    void *again = nullptr;
    ASSERT_EQ(Tovra_ipcANR_Init(&again, inst.block.data(), kSize, &g_stTovra_ANR_Params), 0);
    EXPECT_EQ(again, inst.handle);
    EXPECT_EQ(inst.state()->frameCount, 0);
    EXPECT_EQ(inst.state()->overlapBuffer[10], 0);
}

// One field set to a given value on top of the defaults.
struct FieldCase {
    const char *name;
    std::function<void(Tovra_ANR_Params &)> set;
    int32_t expected;
};

std::vector<FieldCase> fieldBounds() {
    return {
        {"hpfEnable 0", [](auto &p) { p.hpfEnable = 0; }, 0},
        {"hpfEnable 2", [](auto &p) { p.hpfEnable = 2; }, -8},
        {"maxAttenDb 0", [](auto &p) { p.maxAttenDb = 0; }, 0},
        {"maxAttenDb 25", [](auto &p) { p.maxAttenDb = 25; }, 0},
        {"maxAttenDb 26", [](auto &p) { p.maxAttenDb = 26; }, -7},
        {"maxAttenDb 65535", [](auto &p) { p.maxAttenDb = 65535; }, -7},
        {"lowBandSnrScale 16384", [](auto &p) { p.lowBandSnrScale = 16384; }, 0},
        {"lowBandSnrScale 16383", [](auto &p) { p.lowBandSnrScale = 16383; }, -9},
        {"lowBandSnrScale 0xFFFF", [](auto &p) { p.lowBandSnrScale = -1; }, -9},
        {"vadThresholdDb 10", [](auto &p) { p.vadThresholdDb = 10; }, 0},
        {"vadThresholdDb 30", [](auto &p) { p.vadThresholdDb = 30; }, 0},
        {"vadThresholdDb 9", [](auto &p) { p.vadThresholdDb = 9; }, -10},
        {"vadThresholdDb 31", [](auto &p) { p.vadThresholdDb = 31; }, -10},
        {"subbandVadBias 1024", [](auto &p) { p.subbandVadBias = 1024; }, 0},
        {"subbandVadBias 1025", [](auto &p) { p.subbandVadBias = 1025; }, -11},
        {"highBandNoiseSlope 24567", [](auto &p) { p.highBandNoiseSlope = 24567; }, 0},
        {"highBandNoiseSlope 24568", [](auto &p) { p.highBandNoiseSlope = 24568; }, -18},
        {"highBandNoiseSlope 65535", [](auto &p) { p.highBandNoiseSlope = 65535; }, -18},
        {"highBandAttenSlope 32767", [](auto &p) { p.highBandAttenSlope = 32767; }, 0},
        {"highBandAttenSlope -1", [](auto &p) { p.highBandAttenSlope = -1; }, -18},
        {"tonalVadEnable 0", [](auto &p) { p.tonalVadEnable = 0; }, 0},
        {"tonalVadEnable 2", [](auto &p) { p.tonalVadEnable = 2; }, -12},
        {"hpfEnable 2 and maxAttenDb 26",
         [](auto &p) {
             p.hpfEnable = 2;
             p.maxAttenDb = 26;
         },
         -8},
    };
}

TEST(EngineValidation, FieldBoundsInInitCheckAndSetParams) {
    for (const FieldCase &c : fieldBounds()) {
        Tovra_ANR_Params p = g_stTovra_ANR_Params;
        c.set(p);
        EXPECT_EQ(Tovra_ipcANR_Check(&p, 1), c.expected) << "Check: " << c.name;
        EXPECT_EQ(Tovra_ipcANR_Check(&p, 0), c.expected) << "Check without rate: " << c.name;

        alignas(8) static uint8_t block[kSize];
        void *handle = nullptr;
        EXPECT_EQ(Tovra_ipcANR_Init(&handle, block, kSize, &p), c.expected) << "Init: " << c.name;

        Instance inst;
        EXPECT_EQ(Tovra_ipcANR_SetParams(inst.handle, &p), c.expected) << "SetParams: " << c.name;
    }
}

// With every field invalid, mending them one at a time in order walks the
// codes through the validation order.
TEST(EngineValidation, FirstFailingFieldDecides) {
    Tovra_ANR_Params p = g_stTovra_ANR_Params;
    p.rateFlag = 2;
    p.hpfEnable = 2;
    p.maxAttenDb = 26;
    p.lowBandSnrScale = 0;
    p.vadThresholdDb = 0;
    p.subbandVadBias = 2000;
    p.highBandNoiseSlope = 30000;
    p.highBandAttenSlope = -5;
    p.tonalVadEnable = 9;
    const std::vector<std::pair<int32_t, std::function<void()>>> steps = {
        {-6, [&] { p.rateFlag = 1; }},
        {-8, [&] { p.hpfEnable = 0; }},
        {-7, [&] { p.maxAttenDb = 3; }},
        {-9, [&] { p.lowBandSnrScale = 20000; }},
        {-10, [&] { p.vadThresholdDb = 20; }},
        {-11, [&] { p.subbandVadBias = 7; }},
        {-18, [&] { p.highBandNoiseSlope = 100; }},
        {-18, [&] { p.highBandAttenSlope = 5; }},
        {-12, [&] { p.tonalVadEnable = 0; }},
        {0, [] {}},
    };
    for (const auto &[code, mend] : steps) {
        EXPECT_EQ(Tovra_ipcANR_Check(&p, 1), code);
        alignas(8) static uint8_t block[kSize];
        void *handle = nullptr;
        EXPECT_EQ(Tovra_ipcANR_Init(&handle, block, kSize, &p), code);
        mend();
    }
}

TEST(EngineCheck, RateFlagOnlyWhenAskedWithExactlyOne) {
    Tovra_ANR_Params p = g_stTovra_ANR_Params;
    p.rateFlag = 7;
    EXPECT_EQ(Tovra_ipcANR_Check(&p, 0), 0);
    EXPECT_EQ(Tovra_ipcANR_Check(&p, 2), 0);
    EXPECT_EQ(Tovra_ipcANR_Check(&p, 255), 0);
    EXPECT_EQ(Tovra_ipcANR_Check(&p, 1), -6);
    EXPECT_EQ(Tovra_ipcANR_Check(nullptr, 1), -4);
}

TEST(EngineSetParams, RateStaysFixedAndOtherFieldsChange) {
    Instance inst;
    Tovra_ANR_Params p = g_stTovra_ANR_Params;
    p.rateFlag = 1;
    p.hpfEnable = 0;
    p.maxAttenDb = 12;
    p.lowBandSnrScale = 20000;
    p.vadThresholdDb = 11;
    p.subbandVadBias = 1000;
    p.highBandNoiseSlope = 24567;
    p.highBandAttenSlope = 300;
    p.tonalVadEnable = 0;
    ASSERT_EQ(Tovra_ipcANR_SetParams(inst.handle, &p), 0);
    Tovra_ANR_Params got = inst.params();
    p.rateFlag = 0;  // the instance stays at 8 kHz
    EXPECT_TRUE(sameFields(got, p));
    EXPECT_EQ(inst.state()->frameLen, 80);
    int16_t frame[80] = {};
    EXPECT_EQ(Tovra_ipcANR_Apply(inst.handle, frame, frame), 0);
}

TEST(EngineSetParams, InvalidFieldChangesNothing) {
    for (const FieldCase &c : fieldBounds()) {
        if (c.expected == 0) continue;
        Instance inst;
        const Tovra_ANR_Params before = inst.params();
        // Valid new values in every other field, including those tested first.
        Tovra_ANR_Params p = g_stTovra_ANR_Params;
        p.hpfEnable = 0;
        p.maxAttenDb = 3;
        p.lowBandSnrScale = 20000;
        p.vadThresholdDb = 12;
        p.subbandVadBias = 5;
        p.highBandNoiseSlope = 8;
        p.highBandAttenSlope = 9;
        p.tonalVadEnable = 0;
        c.set(p);
        EXPECT_EQ(Tovra_ipcANR_SetParams(inst.handle, &p), c.expected) << c.name;
        EXPECT_TRUE(sameFields(inst.params(), before)) << "fields changed after " << c.name;
    }
}

TEST(EngineSetParams, HandleAndRecordChecks) {
    Instance inst;
    EXPECT_EQ(Tovra_ipcANR_SetParams(nullptr, &g_stTovra_ANR_Params), -2);
    EXPECT_EQ(Tovra_ipcANR_SetParams(inst.handle, nullptr), -4);
    alignas(8) uint8_t raw[kSize] = {};
    EXPECT_EQ(Tovra_ipcANR_SetParams(raw, &g_stTovra_ANR_Params), -16);
}

TEST(EngineGetParams, FillsFifteenBytesOnly) {
    Tovra_ANR_Params init = g_stTovra_ANR_Params;
    init.rateFlag = 1;
    init.maxAttenDb = 7;
    init.highBandAttenSlope = 4242;
    Instance inst(init);
    uint8_t rec[20];
    std::memset(rec, 0xAB, sizeof rec);
    Tovra_ANR_Params p;
    std::memcpy(&p, rec, sizeof p);
    ASSERT_EQ(Tovra_ipcANR_GetParams(inst.handle, &p), 0);
    std::memcpy(rec, &p, sizeof p);
    for (int i = 15; i < 20; ++i) EXPECT_EQ(rec[i], 0xAB) << "byte " << i;
    EXPECT_TRUE(sameFields(p, init));

    EXPECT_EQ(Tovra_ipcANR_GetParams(nullptr, &p), -2);
    EXPECT_EQ(Tovra_ipcANR_GetParams(inst.handle, nullptr), -4);
    alignas(8) uint8_t raw[kSize] = {};
    EXPECT_EQ(Tovra_ipcANR_GetParams(raw, &p), -16);
}

TEST(EngineVersion, RecordTexts) {
    const Tovra_ANR_Version *v = nullptr;
    ASSERT_EQ(Tovra_ipcANR_GetVersion(&v), 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(sizeof *v, 192u);
    const struct {
        const char *field;
        const char *text;
    } fields[] = {{v->buildTool, "DS-5_RVDS4.0"},
                  {v->versionText, "Tovra Audio V100R006C00 ARM ANR"},
                  {v->buildTime, "15:54:14 Dec 25 2017"}};
    for (const auto &f : fields) {
        EXPECT_STREQ(f.field, f.text);
        for (size_t i = std::strlen(f.text); i < 64; ++i) EXPECT_EQ(f.field[i], '\0');
    }
    EXPECT_EQ(Tovra_ipcANR_GetVersion(nullptr), -17);
}

TEST(EngineApply, ArgumentChecksInOrder) {
    Instance inst;
    int16_t in[80] = {}, out[80] = {};
    EXPECT_EQ(Tovra_ipcANR_Apply(nullptr, nullptr, nullptr), -2);
    EXPECT_EQ(Tovra_ipcANR_Apply(inst.handle, nullptr, nullptr), -13);
    EXPECT_EQ(Tovra_ipcANR_Apply(inst.handle, in, nullptr), -14);
    EXPECT_EQ(inst.state()->frameCount, 0) << "a rejected Apply ran the engine";
    EXPECT_EQ(Tovra_ipcANR_Apply(inst.handle, in, out), 0);
    EXPECT_EQ(inst.state()->frameCount, 1);
}

TEST(EngineApply, UntaggedBlocksAreRejected) {
    alignas(8) uint8_t raw[kSize] = {};
    int16_t frame[160] = {};
    EXPECT_EQ(Tovra_ipcANR_Apply(raw, frame, frame), -16);
    // A tag at an address Init never hands out (not 8-byte aligned).
    Instance inst;
    alignas(8) uint8_t shifted[kSize + 8];
    std::memcpy(shifted + 4, inst.state(), sizeof(Tovra_ANR_State));
    EXPECT_EQ(Tovra_ipcANR_Apply(shifted + 4, frame, frame), -16);
    // A block whose tag was overwritten.
    inst.state()->tag = 0;
    EXPECT_EQ(Tovra_ipcANR_Apply(inst.handle, frame, frame), -16);
}

}  // namespace
