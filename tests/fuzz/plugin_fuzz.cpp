// SPDX-License-Identifier: BSD-3-Clause
// The plug-in wrapper under arbitrary hosts. The input picks a sample rate,
// a mode, whether the configuration or its user block is missing, the user
// values, which allocation fails, then a series of buffers with their
// stated byte lengths (none, part frames, whole frames), each buffer exactly
// as long as stated, some processed in place. Every failure must print
// exactly one report (plus the engine's code where an engine call failed),
// every success none; the output must equal a plain engine instance set up
// with the parameters the wrapper should have chosen; LeakSanitizer checks
// that each run frees what it allocated.
//
// This program links the engine's objects statically with malloc wrapped by
// the linker, so the wrapper's n-th allocation can be made to fail.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "tovra_anr/tovra_anr.h"
#include "tovra_anr/tovra_anr_plugin.h"

namespace {

int g_failAt = 0;  // 1-based malloc call to fail while armed, 0 for none
int g_mallocCalls = 0;
bool g_armed = false;

}  // namespace

extern "C" {
void* __real_malloc(size_t size);
void* __wrap_malloc(size_t size) {
    if (g_armed && ++g_mallocCalls == g_failAt) return nullptr;
    return __real_malloc(size);
}
}

namespace {

using anr_fuzz::Input;

// Standard error of the calls made while it lives, read back from a memory
// file (standard error is unbuffered, so nothing is held in stdio).
class StderrCapture {
public:
    StderrCapture() {
        static const int file = memfd_create("anr_fuzz_stderr", 0);
        file_ = file;
        (void)ftruncate(file_, 0);
        (void)lseek(file_, 0, SEEK_SET);
        saved_ = dup(2);
        dup2(file_, 2);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() {
        restore();
        std::string s;
        const off_t end = lseek(file_, 0, SEEK_END);
        if (end > 0) {
            s.resize(static_cast<size_t>(end));
            if (pread(file_, s.data(), s.size(), 0) != end) s.clear();
        }
        return s;
    }

private:
    void restore() {
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }
    int file_ = -1;
    int saved_ = -1;
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// One failure: exactly one report from `entry`, and the engine's code on
// its own line when `engineCode` is not zero.
void expectOneReport(const std::string& text, const char* entry, int32_t engineCode) {
    const bool ok = count(text, "**Err In ") == 1 && count(text, std::string("**Err In ") + entry + "-") == 1 &&
                    count(text, "ERROR ID: ") == (engineCode != 0 ? 1u : 0u) &&
                    (engineCode == 0 || count(text, "ERROR ID: " + std::to_string(engineCode) + "\n") == 1);
    if (!ok) {
        std::fprintf(stderr, "captured: [%s]\n", text.c_str());
        anr_fuzz::fail("a failure did not give exactly one report", static_cast<long long>(count(text, "**Err In ")), 1);
    }
}

void expectNoReport(const std::string& text) {
    if (!text.empty()) {
        std::fprintf(stderr, "captured: [%s]\n", text.c_str());
        anr_fuzz::fail("a success printed something", static_cast<long long>(text.size()), 0);
    }
}

int32_t pickRate(Input& in) {
    switch (in.u8() % 8) {
        case 0: case 1: case 2: return 8000;
        case 3: case 4: case 5: return 16000;
        case 6: return 48000;
        default: return static_cast<int32_t>(in.u32());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);

    const int32_t rate = pickRate(in);
    const uint8_t shape = in.u8();
    const bool nullConfig = shape % 16 == 0;
    const bool nullUser = shape % 16 == 1;
    AnrUserParams user{};
    user.useUserParams = in.flag() ? in.u32() | 1u : 0u;
    user.maxAttenDb = static_cast<uint16_t>(in.u8() < 224 ? in.u8() % 28 : in.u16());
    user.hostReserved6 = in.u16();
    user.tonalVadEnable = in.u8() < 224 ? in.u8() % 2 : in.u8();
    AnrConfig config{};
    in.bytes(config.hostReserved0, sizeof config.hostReserved0);
    const uint8_t modeByte = in.u8();
    config.mode = modeByte < 240 ? modeByte % 4 : in.u32();
    config.userParams = nullUser ? nullptr : &user;
    const int failAt = in.u8() % 4;  // 0: none; 1: the handle record; 2: the engine block

    // What the wrapper must do, from its header.
    Tovra_ANR_Params want = g_stTovra_ANR_Params;
    want.rateFlag = rate == 16000 ? 1 : 0;
    if (user.useUserParams != 0) {
        want.maxAttenDb = user.maxAttenDb;
        want.tonalVadEnable = user.tonalVadEnable;
    } else if (config.mode == 1) {
        want.maxAttenDb = 8;
        want.tonalVadEnable = 1;
    } else if (config.mode == 2) {
        want.maxAttenDb = 15;
        want.tonalVadEnable = 0;
    }
    const int32_t engineCode = Tovra_ipcANR_Check(&want, 1);

    void* handle = reinterpret_cast<void*>(0x4321);
    int32_t rc;
    std::string text;
    {
        StderrCapture capture;
        g_mallocCalls = 0;
        g_failAt = failAt;
        g_armed = true;
        rc = KV_ANR_Init(&handle, rate, nullConfig ? nullptr : &config);
        g_armed = false;
        text = capture.text();
    }
    int32_t wantRc = 0;
    if (nullConfig || failAt == 1 || (rate != 8000 && rate != 16000) || nullUser || failAt == 2) {
        wantRc = -1;
    } else if (engineCode != 0) {
        wantRc = engineCode;
    }
    ANR_FUZZ_EXPECT_EQ(rc, wantRc, "KV_ANR_Init status");
    if (rc != 0) {
        expectOneReport(text, "KV_ANR_Init", wantRc == -1 ? 0 : wantRc);
        ANR_FUZZ_EXPECT(handle == reinterpret_cast<void*>(0x4321), "a failed Init wrote the handle");
        return 0;  // LeakSanitizer sees whatever the failed Init did not free
    }
    expectNoReport(text);

    // The reference: a plain engine instance with the parameters the wrapper should have chosen.
    std::vector<uint8_t> refBlock(TOVRA_ANR_MEMORY_SIZE);
    void* ref = nullptr;
    ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_Init(&ref, refBlock.data(), TOVRA_ANR_MEMORY_SIZE, &want), 0, "reference Init");
    const uint32_t frameLen = rate == 16000 ? 160 : 80;
    const uint32_t frameBytes = 2 * frameLen;

    for (int call = 0; call < 12 && !in.empty(); ++call) {
        const uint8_t kind = in.u8();
        if (kind % 16 == 15) {  // null records
            AudioFrame frame{};
            StderrCapture capture;
            const int which = in.u8() % 3;
            rc = KV_ANR_Process(which == 0 ? nullptr : handle, which == 1 ? nullptr : &frame,
                                which == 2 ? nullptr : &frame);
            const std::string t = capture.text();
            ANR_FUZZ_EXPECT_EQ(rc, -1, "Process with a null record");
            expectOneReport(t, "KV_ANR_Process", 0);
            continue;
        }
        uint32_t byteLength;
        switch (kind % 4) {
            case 0: byteLength = 0; break;
            case 1: byteLength = in.u16() % (3 * frameBytes + 1); break;  // often a part frame
            default: byteLength = frameBytes * (1 + in.u8() % 3); break;
        }
        const bool whole = byteLength % frameBytes == 0;
        const bool inPlace = in.flag();
        // Exactly as long as stated, so that ASan catches any access beyond it.
        uint8_t* inBuf = static_cast<uint8_t*>(std::malloc(byteLength + (byteLength == 0)));
        uint8_t* outBuf = inPlace ? inBuf : static_cast<uint8_t*>(std::malloc(byteLength + (byteLength == 0)));
        in.bytes(inBuf, byteLength);
        std::vector<int16_t> expected(byteLength / 2);
        if (!expected.empty()) std::memcpy(expected.data(), inBuf, expected.size() * 2);

        AudioFrame input{};
        input.data = reinterpret_cast<int16_t*>(inBuf);
        input.passThrough = 0x0123456789ABCDEFull ^ kind;
        input.byteLength = byteLength;
        std::memset(input.hostReserved16, 0x11, sizeof input.hostReserved16);
        AudioFrame output{};
        output.data = reinterpret_cast<int16_t*>(outBuf);
        std::memset(output.hostReserved16, 0x77, sizeof output.hostReserved16);
        output.hostReserved36 = 0x77777777u;
        {
            StderrCapture capture;
            rc = KV_ANR_Process(handle, &input, &output);
            text = capture.text();
        }
        ANR_FUZZ_EXPECT_EQ(output.byteLength, byteLength, "byteLength not copied");
        ANR_FUZZ_EXPECT(output.passThrough == input.passThrough, "passThrough not copied");
        ANR_FUZZ_EXPECT(output.data == reinterpret_cast<int16_t*>(outBuf), "Process moved the output buffer");
        for (uint8_t b : output.hostReserved16) ANR_FUZZ_EXPECT_EQ(b, 0x77, "Process wrote a host field");
        if (whole) {
            ANR_FUZZ_EXPECT_EQ(rc, 0, "Process of whole frames");
            expectNoReport(text);
            for (size_t f = 0; f < expected.size(); f += frameLen) {
                ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_Apply(ref, &expected[f], &expected[f]), 0, "reference Apply");
            }
            ANR_FUZZ_EXPECT(byteLength == 0 || std::memcmp(outBuf, expected.data(), byteLength) == 0,
                            "the wrapper's output differs from a plain engine instance");
        } else {
            ANR_FUZZ_EXPECT_EQ(rc, -1, "Process of a part frame");
            expectOneReport(text, "KV_ANR_Process", 0);
        }
        if (!inPlace) std::free(outBuf);
        std::free(inBuf);
    }
    ANR_FUZZ_EXPECT_EQ(KV_ANR_DeInit(handle), 0, "DeInit");
    ANR_FUZZ_EXPECT_EQ(KV_ANR_DeInit(nullptr), 0, "DeInit of null");
    return 0;
}
