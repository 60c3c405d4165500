// SPDX-License-Identifier: BSD-3-Clause
// The host plug-in wrapper through the shared library: the descriptor, Init's
// mapping of sample rate, preset and user values onto the engine, Process's
// framing (frame count, pointer stepping, in-place use, part frames) and the
// exact report of every failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "report_check.h"
#include "test_support.h"
#include "tovra_anr/tovra_anr.h"
#include "tovra_anr/tovra_anr_plugin.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

using anr_test::StderrCapture;
using plugin_test::ExpectedReport;
using plugin_test::isReport;

constexpr char kInit[] = "KV_ANR_Init";
constexpr char kProcess[] = "KV_ANR_Process";
constexpr int16_t kMarker = 0x7A5B;

// A host configuration whose bytes the wrapper must not read are garbage.
struct HostConfig {
    AnrUserParams user;
    AnrConfig config;
    explicit HostConfig(uint32_t mode, uint32_t useUser = 0, uint16_t maxAtten = 3, uint8_t tonal = 0) {
        std::memset(&user, 0xA5, sizeof user);
        std::memset(&config, 0x5A, sizeof config);
        user.useUserParams = useUser;
        user.maxAttenDb = maxAtten;
        user.tonalVadEnable = tonal;
        config.mode = mode;
        config.userParams = &user;
    }
    HostConfig(const HostConfig&) = delete;
    HostConfig& operator=(const HostConfig&) = delete;
};

AudioFrame makeFrame(int16_t* data, uint32_t byteLength, uint64_t passThrough) {
    AudioFrame f;
    std::memset(&f, 0xC3, sizeof f);
    f.data = data;
    f.byteLength = byteLength;
    f.passThrough = passThrough;
    return f;
}

std::vector<int16_t> speechLike(size_t samples, uint64_t seed) {
    anr_test::Rng rng(seed);
    std::vector<int16_t> v(samples);
    for (size_t i = 0; i < samples; ++i) {
        const double tone = 6000.0 * ((i / 37) % 2 ? 1.0 : -1.0);
        v[i] = anr_test::toPcm(tone + 1500.0 * rng.gauss());
    }
    return v;
}

int32_t frameCount(void* handle) {
    return static_cast<const Tovra_ANR_State*>(static_cast<AnrHandle*>(handle)->engine)->frameCount;
}

// ---- Descriptor --------------------------------------------------------------

TEST(PluginDescriptor, NamesTheWrapperEntries) {
    const char expectedName[32] = "ANR";
    EXPECT_EQ(std::memcmp(g_Audio_ANR_WorkHandle.name, expectedName, sizeof expectedName), 0);
    EXPECT_EQ(g_Audio_ANR_WorkHandle.init, &KV_ANR_Init);
    EXPECT_EQ(g_Audio_ANR_WorkHandle.process, &KV_ANR_Process);
    EXPECT_EQ(g_Audio_ANR_WorkHandle.deinit, &KV_ANR_DeInit);
}

// ---- Init ----------------------------------------------------------------------

enum class ConfigKind { kFull, kNull, kNullUserParams };

struct InitCase {
    const char* name;
    int32_t rate;
    uint32_t mode = 0;
    uint32_t useUser = 0;
    uint16_t userAtten = 3;  // deliberately not a preset value
    uint8_t userTonal = 0;
    ConfigKind config = ConfigKind::kFull;
    int32_t rc = 0;
    // On success: the record and the engine's parameters.
    uint32_t frameLen = 0;
    uint8_t rateFlag = 0;
    uint16_t maxAtten = 0;
    uint8_t tonal = 0;
    // On failure: the report.
    const char* text = nullptr;
    const char* fragment = "";
    std::optional<int32_t> engineCode = std::nullopt;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class PluginInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(PluginInit, MapsRateAndPresetOrReports) {
    const InitCase& c = GetParam();
    HostConfig host(c.mode, c.useUser, c.userAtten, c.userTonal);
    if (c.config == ConfigKind::kNullUserParams) host.config.userParams = nullptr;
    const AnrConfig* config = c.config == ConfigKind::kNull ? nullptr : &host.config;

    int sentinel = 0;
    void* handle = &sentinel;
    std::string err;
    int32_t rc;
    {
        StderrCapture capture;
        rc = KV_ANR_Init(&handle, c.rate, config);
        err = capture.text();
    }
    ASSERT_EQ(rc, c.rc);

    if (c.rc != 0) {
        EXPECT_EQ(handle, &sentinel) << "a failed Init must not write the handle";
        EXPECT_TRUE(isReport(err, {kInit, c.text, c.engineCode, c.fragment}));
        return;
    }

    EXPECT_EQ(err, "");
    ASSERT_NE(handle, &sentinel);
    ASSERT_NE(handle, nullptr);
    const auto* h = static_cast<const AnrHandle*>(handle);
    EXPECT_EQ(h->frameLen, c.frameLen);
    ASSERT_NE(h->memBlock, nullptr);
    // The engine lays its state at the first 8-byte boundary of the block.
    const auto block = reinterpret_cast<uintptr_t>(h->memBlock);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h->engine), (block + 7u) & ~uintptr_t{7});

    Tovra_ANR_Params got;
    std::memset(&got, 0xEE, sizeof got);
    ASSERT_EQ(Tovra_ipcANR_GetParams(h->engine, &got), 0);
    Tovra_ANR_Params want = g_stTovra_ANR_Params;
    want.rateFlag = c.rateFlag;
    want.maxAttenDb = c.maxAtten;
    want.tonalVadEnable = c.tonal;
    EXPECT_EQ(got.rateFlag, want.rateFlag);
    EXPECT_EQ(got.maxAttenDb, want.maxAttenDb);
    EXPECT_EQ(got.tonalVadEnable, want.tonalVadEnable);
    // Everything else keeps the engine's defaults.
    EXPECT_EQ(got.hpfEnable, want.hpfEnable);
    EXPECT_EQ(got.lowBandSnrScale, want.lowBandSnrScale);
    EXPECT_EQ(got.vadThresholdDb, want.vadThresholdDb);
    EXPECT_EQ(got.subbandVadBias, want.subbandVadBias);
    EXPECT_EQ(got.highBandNoiseSlope, want.highBandNoiseSlope);
    EXPECT_EQ(got.highBandAttenSlope, want.highBandAttenSlope);

    EXPECT_EQ(KV_ANR_DeInit(handle), 0);
}

const InitCase kInitCases[] = {
    // Rates.
    {.name = "Rate8k", .rate = 8000, .frameLen = 80, .rateFlag = 0, .maxAtten = 25, .tonal = 1},
    {.name = "Rate16k", .rate = 16000, .frameLen = 160, .rateFlag = 1, .maxAtten = 25, .tonal = 1},
    {.name = "Rate48k", .rate = 48000, .rc = -1, .text = "ANR Unsupport 48k samplerate!\n"},
    {.name = "Rate44100", .rate = 44100, .rc = -1, .text = "ANR Unsupport 44100 samplerate!\n",
     .fragment = "ANR Unsupport %d samplerate!\\n"},
    {.name = "Rate0", .rate = 0, .rc = -1, .text = "ANR Unsupport 0 samplerate!\n",
     .fragment = "ANR Unsupport %d samplerate!\\n"},
    {.name = "RateMinus8000", .rate = -8000, .rc = -1, .text = "ANR Unsupport -8000 samplerate!\n",
     .fragment = "ANR Unsupport %d samplerate!\\n"},
    // Missing records; the configuration is checked before the rate, the
    // user block after it.
    {.name = "NullConfig", .rate = 16000, .config = ConfigKind::kNull, .rc = -1,
     .text = "pstAnrConfig is NULL!"},
    {.name = "NullConfigBeforeRate", .rate = 48000, .config = ConfigKind::kNull, .rc = -1,
     .text = "pstAnrConfig is NULL!"},
    {.name = "NullUserParams", .rate = 8000, .config = ConfigKind::kNullUserParams, .rc = -1,
     .text = "pstAnrConfig->userParams is NULL!"},
    {.name = "RateBeforeNullUserParams", .rate = 44100, .config = ConfigKind::kNullUserParams,
     .rc = -1, .text = "ANR Unsupport 44100 samplerate!\n", .fragment = "ANR Unsupport %d samplerate!\\n"},
    // Presets; the user block's values are ignored while useUserParams is 0.
    {.name = "Mode0Defaults", .rate = 16000, .mode = 0, .frameLen = 160, .rateFlag = 1, .maxAtten = 25, .tonal = 1},
    {.name = "Mode1Light", .rate = 16000, .mode = 1, .frameLen = 160, .rateFlag = 1, .maxAtten = 8, .tonal = 1},
    {.name = "Mode2Medium", .rate = 8000, .mode = 2, .frameLen = 80, .rateFlag = 0, .maxAtten = 15, .tonal = 0},
    {.name = "Mode3Defaults", .rate = 16000, .mode = 3, .frameLen = 160, .rateFlag = 1, .maxAtten = 25, .tonal = 1},
    {.name = "Mode257Defaults", .rate = 16000, .mode = 257, .frameLen = 160, .rateFlag = 1, .maxAtten = 25, .tonal = 1},
    // User values win over any preset; any non-zero flag takes them, zeros included.
    {.name = "UserOverMode1", .rate = 16000, .mode = 1, .useUser = 1, .userAtten = 20, .userTonal = 0,
     .frameLen = 160, .rateFlag = 1, .maxAtten = 20, .tonal = 0},
    {.name = "UserOverMode2", .rate = 8000, .mode = 2, .useUser = 2, .userAtten = 3, .userTonal = 1,
     .frameLen = 80, .rateFlag = 0, .maxAtten = 3, .tonal = 1},
    {.name = "UserZeros", .rate = 16000, .mode = 0, .useUser = 0x80000000u, .userAtten = 0, .userTonal = 0,
     .frameLen = 160, .rateFlag = 1, .maxAtten = 0, .tonal = 0},
    // User values are passed on unchecked; the engine refuses them.
    {.name = "UserAtten26", .rate = 16000, .mode = 1, .useUser = 1, .userAtten = 26, .userTonal = 1,
     .rc = -7, .text = "Tovra_ipcANR_Init Fail!", .engineCode = -7},
    {.name = "UserTonal2", .rate = 8000, .mode = 0, .useUser = 1, .userAtten = 10, .userTonal = 2,
     .rc = -12, .text = "Tovra_ipcANR_Init Fail!", .engineCode = -12},
};

INSTANTIATE_TEST_SUITE_P(Cases, PluginInit, ::testing::ValuesIn(kInitCases),
                         [](const auto& c) { return std::string(c.param.name); });

// ---- Process -------------------------------------------------------------------

class PluginProcess : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        HostConfig host(0);
        ASSERT_EQ(KV_ANR_Init(&handle_, GetParam(), &host.config), 0);
        frameLen_ = static_cast<AnrHandle*>(handle_)->frameLen;
    }
    void TearDown() override { KV_ANR_DeInit(handle_); }

    void* handle_ = nullptr;
    uint32_t frameLen_ = 0;
};

// The output equals the engine run frame by frame on the same samples, so
// the wrapper steps both pointers by one frame and stops at byteLength.
TEST_P(PluginProcess, RunsEachWholeFrameThroughTheEngine) {
    const uint32_t frames = 3;
    const size_t samples = frames * frameLen_;
    const std::vector<int16_t> input = speechLike(samples, 11);
    std::vector<int16_t> inCopy = input;
    std::vector<int16_t> output(samples + frameLen_, kMarker);  // one spare frame must stay untouched

    AudioFrame in = makeFrame(inCopy.data(), static_cast<uint32_t>(samples * 2), 0x0123456789ABCDEFull);
    AudioFrame out = makeFrame(output.data(), 0, 0);
    const AudioFrame outBefore = out;
    int32_t rc;
    std::string err;
    {
        StderrCapture capture;
        rc = KV_ANR_Process(handle_, &in, &out);
        err = capture.text();
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(frameCount(handle_), 3);
    EXPECT_EQ(out.byteLength, in.byteLength);
    EXPECT_EQ(out.passThrough, in.passThrough);
    EXPECT_EQ(out.data, output.data());
    EXPECT_EQ(std::memcmp(out.hostReserved16, outBefore.hostReserved16, sizeof out.hostReserved16), 0);
    EXPECT_EQ(out.hostReserved36, outBefore.hostReserved36);
    EXPECT_EQ(inCopy, input);

    // Reference: the engine alone, with the parameters Init chose.
    std::vector<uint8_t> block(TOVRA_ANR_MEMORY_SIZE);
    Tovra_ANR_Params params = g_stTovra_ANR_Params;
    params.rateFlag = GetParam() == 16000 ? 1 : 0;
    void* engine = nullptr;
    ASSERT_EQ(Tovra_ipcANR_Init(&engine, block.data(), static_cast<uint32_t>(block.size()), &params), 0);
    std::vector<int16_t> expected(samples);
    for (uint32_t f = 0; f < frames; ++f) {
        ASSERT_EQ(Tovra_ipcANR_Apply(engine, input.data() + f * frameLen_, expected.data() + f * frameLen_), 0);
    }
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), output.begin()));
    for (size_t i = samples; i < output.size(); ++i) ASSERT_EQ(output[i], kMarker) << "sample " << i;
}

TEST_P(PluginProcess, ZeroLengthCopiesTheRecordFieldsAndCallsNothing) {
    AudioFrame in = makeFrame(nullptr, 0, 0xFEEDFACE00C0FFEEull);
    AudioFrame out = makeFrame(nullptr, 12345, 7);
    std::string err;
    int32_t rc;
    {
        StderrCapture capture;
        rc = KV_ANR_Process(handle_, &in, &out);
        err = capture.text();
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(out.byteLength, 0u);
    EXPECT_EQ(out.passThrough, 0xFEEDFACE00C0FFEEull);
    EXPECT_EQ(frameCount(handle_), 0);
}

TEST_P(PluginProcess, InPlaceMatchesSeparateBuffers) {
    HostConfig host(0);
    void* other = nullptr;
    ASSERT_EQ(KV_ANR_Init(&other, GetParam(), &host.config), 0);

    const size_t samples = 4 * frameLen_;
    std::vector<int16_t> inPlace = speechLike(samples * 2, 23);
    std::vector<int16_t> source = inPlace;
    std::vector<int16_t> separate(samples * 2, kMarker);
    // Two calls of four frames each, so state carries across calls too.
    for (size_t half = 0; half < 2; ++half) {
        const uint32_t bytes = static_cast<uint32_t>(samples * 2);
        AudioFrame a = makeFrame(inPlace.data() + half * samples, bytes, half);
        ASSERT_EQ(KV_ANR_Process(handle_, &a, &a), 0);
        AudioFrame in = makeFrame(source.data() + half * samples, bytes, half);
        AudioFrame out = makeFrame(separate.data() + half * samples, 0, 0);
        ASSERT_EQ(KV_ANR_Process(other, &in, &out), 0);
    }
    EXPECT_EQ(inPlace, separate);
    EXPECT_EQ(frameCount(handle_), 8);
    KV_ANR_DeInit(other);
}

TEST_P(PluginProcess, NullSampleBuffersReportTheEngineCode) {
    struct Case {
        bool nullIn;
        int32_t code;
    };
    for (const Case c : {Case{true, -13}, Case{false, -14}}) {
        SCOPED_TRACE(c.nullIn ? "input data null" : "output data null");
        std::vector<int16_t> input = speechLike(2 * frameLen_, 5);
        std::vector<int16_t> output(2 * frameLen_, kMarker);
        const uint32_t bytes = 4 * frameLen_;
        AudioFrame in = makeFrame(c.nullIn ? nullptr : input.data(), bytes, 99);
        AudioFrame out = makeFrame(c.nullIn ? output.data() : nullptr, 0, 0);
        std::string err;
        int32_t rc;
        {
            StderrCapture capture;
            rc = KV_ANR_Process(handle_, &in, &out);
            err = capture.text();
        }
        EXPECT_EQ(rc, c.code);
        EXPECT_TRUE(isReport(err, {kProcess, "Tovra_ANR_Apply Fail!", c.code, ""}));
        EXPECT_EQ(out.byteLength, bytes) << "the record fields are copied before processing";
        EXPECT_EQ(out.passThrough, 99u);
        EXPECT_EQ(frameCount(handle_), 0);
        for (const int16_t s : output) ASSERT_EQ(s, kMarker);
    }
}

// Part frames are refused before any frame runs. The buffers are exactly as
// long as byteLength says, so any overrun shows under AddressSanitizer.
TEST_P(PluginProcess, RefusesPartFramesAndTouchesNoSample) {
    const uint32_t frameBytes = 2 * frameLen_;
    for (const uint32_t bytes : {1u, 2u, frameBytes - 2, frameBytes + 1, frameBytes + 2, frameBytes / 2,
                                 3 * frameBytes - 1, 3 * frameBytes + frameBytes / 2}) {
        SCOPED_TRACE("byteLength " + std::to_string(bytes));
        const size_t samples = (bytes + 1) / 2;
        std::vector<int16_t> input = speechLike(samples, bytes);
        std::vector<int16_t> output(samples, kMarker);
        AudioFrame in = makeFrame(input.data(), bytes, 42);
        AudioFrame out = makeFrame(output.data(), 0, 0);
        std::string err;
        int32_t rc;
        {
            StderrCapture capture;
            rc = KV_ANR_Process(handle_, &in, &out);
            err = capture.text();
        }
        EXPECT_EQ(rc, -1);
        const std::string text = "byteLength " + std::to_string(bytes) + " is not a whole number of frames!";
        EXPECT_TRUE(isReport(err, {kProcess, text, std::nullopt, "byteLength %u is not a whole number of frames!"}));
        EXPECT_EQ(out.byteLength, bytes);
        EXPECT_EQ(out.passThrough, 42u);
        EXPECT_EQ(frameCount(handle_), 0);
        for (const int16_t s : output) ASSERT_EQ(s, kMarker);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, PluginProcess, ::testing::Values(8000, 16000),
                         [](const auto& c) { return std::to_string(c.param); });

// Null handle or records: a report and -1, and neither record is touched.
TEST(PluginProcessArguments, NullHandleOrRecordsAreReported) {
    HostConfig host(0);
    void* handle = nullptr;
    ASSERT_EQ(KV_ANR_Init(&handle, 16000, &host.config), 0);
    std::vector<int16_t> input = speechLike(160, 3);
    std::vector<int16_t> output(160, kMarker);
    const AudioFrame in = makeFrame(input.data(), 320, 1);
    const AudioFrame outInit = makeFrame(output.data(), 0, 0);

    struct Case {
        const char* text;
        bool nullHandle, nullIn, nullOut;
    };
    for (const Case c : {Case{"pAnrHandle is NULL!", true, false, false},
                         Case{"pstInFrame is NULL!", false, true, false},
                         Case{"pstOutFrame is NULL!", false, false, true}}) {
        SCOPED_TRACE(c.text);
        AudioFrame out = outInit;
        std::string err;
        int32_t rc;
        {
            StderrCapture capture;
            rc = KV_ANR_Process(c.nullHandle ? nullptr : handle, c.nullIn ? nullptr : &in,
                                c.nullOut ? nullptr : &out);
            err = capture.text();
        }
        EXPECT_EQ(rc, -1);
        EXPECT_TRUE(isReport(err, {kProcess, c.text, std::nullopt, ""}));
        EXPECT_EQ(std::memcmp(&out, &outInit, sizeof out), 0);
        for (const int16_t s : output) ASSERT_EQ(s, kMarker);
    }
    EXPECT_EQ(frameCount(handle), 0);
    KV_ANR_DeInit(handle);
}

// ---- DeInit --------------------------------------------------------------------

TEST(PluginDeInit, AcceptsNull) { EXPECT_EQ(KV_ANR_DeInit(nullptr), 0); }

}  // namespace
