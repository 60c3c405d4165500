// SPDX-License-Identifier: BSD-3-Clause
// The wrapper's ownership of memory and its per-frame engine calls, seen from
// below: this program links the engine's objects statically with malloc,
// free and Tovra_ipcANR_Apply wrapped by the linker, so the wrapper's calls
// land here. The wrappers log calls only while armed, and can fail the n-th
// allocation or the n-th frame, which the real allocator and engine never do
// on demand.
#include <gtest/gtest.h>

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "report_check.h"
#include "test_support.h"
#include "tovra_anr/tovra_anr.h"
#include "tovra_anr/tovra_anr_plugin.h"

// ---- Linker wraps ----------------------------------------------------------------

namespace {

constexpr int kLogCapacity = 16;

// Plain data only: the wraps must not allocate.
struct AllocLog {
    bool armed = false;
    int failAt = 0;  // 1-based malloc call to fail, 0 for none
    int mallocCalls = 0;
    int allocCount = 0;
    void* allocated[kLogCapacity] = {};
    size_t sizes[kLogCapacity] = {};
    int freeCount = 0;
    void* freed[kLogCapacity] = {};
};

struct ApplyLog {
    bool armed = false;
    int failAt = 0;  // 1-based Apply call to fail, 0 for none
    int32_t failCode = 0;
    int calls = 0;
    void* handle[kLogCapacity] = {};
    const int16_t* in[kLogCapacity] = {};
    int16_t* out[kLogCapacity] = {};
};

AllocLog g_alloc;
ApplyLog g_apply;

}  // namespace

extern "C" {
void* __real_malloc(size_t size);
void __real_free(void* ptr);
int32_t __real_Tovra_ipcANR_Apply(void* handle, const int16_t* input, int16_t* output);

void* __wrap_malloc(size_t size) {
    if (!g_alloc.armed) return __real_malloc(size);
    if (++g_alloc.mallocCalls == g_alloc.failAt) return nullptr;
    void* p = __real_malloc(size);
    if (p != nullptr && g_alloc.allocCount < kLogCapacity) {
        g_alloc.sizes[g_alloc.allocCount] = size;
        g_alloc.allocated[g_alloc.allocCount++] = p;
    }
    return p;
}

void __wrap_free(void* ptr) {
    if (g_alloc.armed && ptr != nullptr && g_alloc.freeCount < kLogCapacity) {
        g_alloc.freed[g_alloc.freeCount++] = ptr;
    }
    __real_free(ptr);
}

int32_t __wrap_Tovra_ipcANR_Apply(void* handle, const int16_t* input, int16_t* output) {
    if (!g_apply.armed) return __real_Tovra_ipcANR_Apply(handle, input, output);
    const int call = ++g_apply.calls;
    if (call <= kLogCapacity) {
        g_apply.handle[call - 1] = handle;
        g_apply.in[call - 1] = input;
        g_apply.out[call - 1] = output;
    }
    if (call == g_apply.failAt) return g_apply.failCode;
    return __real_Tovra_ipcANR_Apply(handle, input, output);
}
}  // extern "C"

namespace {

using anr_test::StderrCapture;
using plugin_test::isReport;

constexpr char kInit[] = "KV_ANR_Init";
constexpr int16_t kMarker = 0x3C3C;

// Logs the wrapper's allocations for the guard's lifetime; failAt makes the
// n-th malloc return null.
class AllocTracking {
public:
    explicit AllocTracking(int failAt = 0) {
        g_alloc = AllocLog{};
        g_alloc.failAt = failAt;
        g_alloc.armed = true;
    }
    ~AllocTracking() { g_alloc.armed = false; }
    AllocTracking(const AllocTracking&) = delete;
    AllocTracking& operator=(const AllocTracking&) = delete;
};

class ApplyTracking {
public:
    explicit ApplyTracking(int failAt = 0, int32_t failCode = 0) {
        g_apply = ApplyLog{};
        g_apply.failAt = failAt;
        g_apply.failCode = failCode;
        g_apply.armed = true;
    }
    ~ApplyTracking() { g_apply.armed = false; }
    ApplyTracking(const ApplyTracking&) = delete;
    ApplyTracking& operator=(const ApplyTracking&) = delete;
};

// True when every block logged as allocated was freed exactly once and
// nothing else was freed.
::testing::AssertionResult allFreed(const AllocLog& log) {
    if (log.freeCount != log.allocCount) {
        return ::testing::AssertionFailure()
               << log.allocCount << " allocations but " << log.freeCount << " frees";
    }
    for (int i = 0; i < log.allocCount; ++i) {
        int matches = 0;
        for (int j = 0; j < log.freeCount; ++j) matches += log.freed[j] == log.allocated[i];
        if (matches != 1) {
            return ::testing::AssertionFailure() << "allocation " << i << " freed " << matches << " times";
        }
    }
    return ::testing::AssertionSuccess();
}

struct HostConfig {
    AnrUserParams user{};
    AnrConfig config{};
    explicit HostConfig(uint32_t mode = 0, uint32_t useUser = 0, uint16_t maxAtten = 0) {
        user.useUserParams = useUser;
        user.maxAttenDb = maxAtten;
        user.tonalVadEnable = 1;
        config.mode = mode;
        config.userParams = &user;
    }
    HostConfig(const HostConfig&) = delete;
    HostConfig& operator=(const HostConfig&) = delete;
};

// ---- Init and DeInit ---------------------------------------------------------------

TEST(PluginAlloc, InitAllocatesRecordThenEngineBlockAndDeInitFreesBoth) {
    HostConfig host;
    void* handle = nullptr;
    {
        AllocTracking tracking;
        ASSERT_EQ(KV_ANR_Init(&handle, 16000, &host.config), 0);
    }
    ASSERT_EQ(g_alloc.allocCount, 2);
    uint32_t engineSize = 0;
    ASSERT_EQ(Tovra_ipcANR_GetSize(&engineSize), 0);
    EXPECT_EQ(g_alloc.sizes[0], sizeof(AnrHandle));
    EXPECT_EQ(g_alloc.sizes[1], engineSize);
    EXPECT_EQ(handle, g_alloc.allocated[0]);
    void* const block = g_alloc.allocated[1];
    EXPECT_EQ(static_cast<AnrHandle*>(handle)->memBlock, block);
    EXPECT_EQ(g_alloc.freeCount, 0);

    {
        AllocTracking tracking;
        EXPECT_EQ(KV_ANR_DeInit(handle), 0);
    }
    ASSERT_EQ(g_alloc.freeCount, 2);
    EXPECT_EQ(g_alloc.freed[0], block) << "the engine block goes first";
    EXPECT_EQ(g_alloc.freed[1], handle);
    EXPECT_EQ(g_alloc.mallocCalls, 0);
}

TEST(PluginAlloc, DeInitOfARecordWithoutBlockFreesTheRecordOnly) {
    auto* h = static_cast<AnrHandle*>(std::malloc(sizeof(AnrHandle)));
    ASSERT_NE(h, nullptr);
    std::memset(h, 0, sizeof *h);
    {
        AllocTracking tracking;
        EXPECT_EQ(KV_ANR_DeInit(h), 0);
    }
    ASSERT_EQ(g_alloc.freeCount, 1);
    EXPECT_EQ(g_alloc.freed[0], h);
}

// Each allocation failure is reported by its own statement, and whatever was
// allocated before it is given back.
TEST(PluginAlloc, EachMallocFailureIsReportedAndUnwound) {
    int lines[2] = {0, 0};
    for (int failAt = 1; failAt <= 2; ++failAt) {
        SCOPED_TRACE("malloc call " + std::to_string(failAt) + " fails");
        HostConfig host;
        int sentinel = 0;
        void* handle = &sentinel;
        std::string err;
        int32_t rc;
        {
            StderrCapture capture;
            {
                AllocTracking tracking(failAt);
                rc = KV_ANR_Init(&handle, 8000, &host.config);
            }
            err = capture.text();
        }
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(handle, &sentinel);
        EXPECT_EQ(g_alloc.mallocCalls, failAt);
        EXPECT_EQ(g_alloc.allocCount, failAt - 1);
        EXPECT_TRUE(allFreed(g_alloc));
        EXPECT_TRUE(isReport(err, {kInit, "Malloc Fail!", std::nullopt, ""}, &lines[failAt - 1]));
    }
    EXPECT_LT(lines[0], lines[1]) << "the two failures share one report statement";
}

enum class ConfigKind { kFull, kNull, kNullUserParams };

struct FailCase {
    const char* name;
    int32_t rate;
    ConfigKind config;
    uint16_t userAtten;  // 0: no user values
    int failAt;
    int32_t rc;
    int mallocCalls;  // calls that reached malloc before Init gave up
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class PluginInitFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(PluginInitFailure, LeavesNothingAllocated) {
    const FailCase& c = GetParam();
    HostConfig host(1, c.userAtten != 0 ? 1u : 0u, c.userAtten);
    if (c.config == ConfigKind::kNullUserParams) host.config.userParams = nullptr;
    int sentinel = 0;
    void* handle = &sentinel;
    int32_t rc;
    {
        StderrCapture capture;  // the reports are checked elsewhere
        AllocTracking tracking(c.failAt);
        rc = KV_ANR_Init(&handle, c.rate, c.config == ConfigKind::kNull ? nullptr : &host.config);
    }
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(handle, &sentinel);
    EXPECT_EQ(g_alloc.mallocCalls, c.mallocCalls);
    EXPECT_TRUE(allFreed(g_alloc));
}

const FailCase kFailCases[] = {
    {"NullConfig", 16000, ConfigKind::kNull, 0, 0, -1, 0},
    {"Rate48k", 48000, ConfigKind::kFull, 0, 0, -1, 1},
    {"Rate44100", 44100, ConfigKind::kFull, 0, 0, -1, 1},
    {"NullUserParams", 16000, ConfigKind::kNullUserParams, 0, 0, -1, 1},
    {"FirstMalloc", 16000, ConfigKind::kFull, 0, 1, -1, 1},
    {"SecondMalloc", 16000, ConfigKind::kFull, 0, 2, -1, 2},
    {"EngineRefusesParams", 8000, ConfigKind::kFull, 26, 0, -7, 2},
};

INSTANTIATE_TEST_SUITE_P(Paths, PluginInitFailure, ::testing::ValuesIn(kFailCases),
                         [](const auto& c) { return std::string(c.param.name); });

// ---- Process's engine calls -------------------------------------------------------

class PluginApplyCalls : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        HostConfig host;
        ASSERT_EQ(KV_ANR_Init(&handle_, GetParam(), &host.config), 0);
        frameLen_ = static_cast<AnrHandle*>(handle_)->frameLen;
    }
    void TearDown() override { KV_ANR_DeInit(handle_); }

    void* engine() const { return static_cast<AnrHandle*>(handle_)->engine; }

    void* handle_ = nullptr;
    uint32_t frameLen_ = 0;
};

TEST_P(PluginApplyCalls, OneCallPerFrameOnConsecutiveFrames) {
    const int frames = 4;
    std::vector<int16_t> input(frames * frameLen_, 100);
    std::vector<int16_t> output(frames * frameLen_, kMarker);
    AudioFrame in{};
    in.data = input.data();
    in.byteLength = static_cast<uint32_t>(input.size() * 2);
    AudioFrame out{};
    out.data = output.data();
    {
        ApplyTracking tracking;
        ASSERT_EQ(KV_ANR_Process(handle_, &in, &out), 0);
    }
    ASSERT_EQ(g_apply.calls, frames);
    for (int f = 0; f < frames; ++f) {
        EXPECT_EQ(g_apply.handle[f], engine()) << "frame " << f;
        EXPECT_EQ(g_apply.in[f], input.data() + f * frameLen_) << "frame " << f;
        EXPECT_EQ(g_apply.out[f], output.data() + f * frameLen_) << "frame " << f;
    }
}

// A failing frame ends the call at once with the engine's code; the frames
// before it keep their output and the later ones are not attempted.
TEST_P(PluginApplyCalls, FirstFailingFrameEndsTheCall) {
    const int frames = 4;
    std::vector<int16_t> input(frames * frameLen_);
    anr_test::Rng rng(7);
    for (int16_t& s : input) s = static_cast<int16_t>(rng.range(-8000, 8000));
    std::vector<int16_t> output(frames * frameLen_, kMarker);
    AudioFrame in{};
    in.data = input.data();
    in.byteLength = static_cast<uint32_t>(input.size() * 2);
    AudioFrame out{};
    out.data = output.data();

    std::string err;
    int32_t rc;
    {
        StderrCapture capture;
        ApplyTracking tracking(2, TOVRA_ANR_ERR_BAD_HANDLE);
        rc = KV_ANR_Process(handle_, &in, &out);
        err = capture.text();
    }
    EXPECT_EQ(rc, TOVRA_ANR_ERR_BAD_HANDLE);
    EXPECT_EQ(g_apply.calls, 2);
    EXPECT_TRUE(isReport(err, {"KV_ANR_Process", "Tovra_ANR_Apply Fail!", TOVRA_ANR_ERR_BAD_HANDLE, ""}));

    // Frame 0 holds what a fresh engine makes of the same first frame.
    std::vector<uint8_t> block(TOVRA_ANR_MEMORY_SIZE);
    Tovra_ANR_Params params = g_stTovra_ANR_Params;
    params.rateFlag = GetParam() == 16000 ? 1 : 0;
    void* reference = nullptr;
    ASSERT_EQ(Tovra_ipcANR_Init(&reference, block.data(), static_cast<uint32_t>(block.size()), &params), 0);
    std::vector<int16_t> expected(frameLen_);
    ASSERT_EQ(Tovra_ipcANR_Apply(reference, input.data(), expected.data()), 0);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), output.begin()));
    for (size_t i = frameLen_; i < output.size(); ++i) ASSERT_EQ(output[i], kMarker) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Rates, PluginApplyCalls, ::testing::Values(8000, 16000),
                         [](const auto& c) { return std::to_string(c.param); });

}  // namespace
