// SPDX-License-Identifier: BSD-3-Clause
// The engine API under arbitrary call sequences. The input picks a parameter
// record (mostly the defaults with one field at or just past an edge of its
// range), a rate, where the two instance blocks start, then a stream of
// operations: Apply on frames of every kind, SetParams, GetParams, Check,
// re-Init, and calls with forged, misaligned or tag-damaged handles. Every
// status code is checked against the rules of tovra_anr.h, and instance A
// (its own output buffer) and instance B (in place, other alignment) must
// give the same frames and byte-identical states throughout.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "tovra_anr/tovra_anr.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

using anr_fuzz::Input;

constexpr uint32_t kSize = TOVRA_ANR_MEMORY_SIZE;
constexpr size_t kMaxFrame = 160;

// The status a record must give, from the header's rules: the first failing
// field in record order decides, except that hpfEnable is tested before
// maxAttenDb.
int32_t expectedStatus(const Tovra_ANR_Params& p, bool checkRate) {
    if (checkRate && p.rateFlag > 1) return TOVRA_ANR_ERR_RATE_FLAG;
    if (p.hpfEnable > 1) return TOVRA_ANR_ERR_HPF_ENABLE;
    if (p.maxAttenDb > 25) return TOVRA_ANR_ERR_MAX_ATTEN;
    if (p.lowBandSnrScale < 16384) return TOVRA_ANR_ERR_LOW_BAND_SCALE;
    if (p.vadThresholdDb < 10 || p.vadThresholdDb > 30) return TOVRA_ANR_ERR_VAD_THRESHOLD;
    if (p.subbandVadBias > 1024) return TOVRA_ANR_ERR_SUBBAND_BIAS;
    if (p.highBandNoiseSlope > 24567 || p.highBandAttenSlope < 0) return TOVRA_ANR_ERR_HIGH_BAND_SLOPE;
    if (p.tonalVadEnable > 1) return TOVRA_ANR_ERR_TONAL_ENABLE;
    return TOVRA_ANR_OK;
}

// A record: mostly the defaults with one field near an edge of its range,
// sometimes several fields, sometimes raw bytes.
Tovra_ANR_Params pickParams(Input& in) {
    Tovra_ANR_Params p = g_stTovra_ANR_Params;
    const uint8_t how = in.u8();
    if (how >= 240) {
        in.bytes(&p, sizeof p);
        return p;
    }
    const int fields = how >= 200 ? 1 + in.u8() % 4 : 1;
    for (int f = 0; f < fields; ++f) {
        const uint8_t which = in.u8();
        const int d = static_cast<int8_t>(in.u8()) % 3;  // -2..2 around the edge
        const bool high = (which & 0x80) != 0;
        switch (which % 10) {
            case 0: p.rateFlag = static_cast<uint8_t>(high ? 1 + d : 0 + d); break;
            case 1: p.hpfEnable = static_cast<uint8_t>(high ? 1 + d : 0 + d); break;
            case 2: p.maxAttenDb = static_cast<uint16_t>(high ? 25 + d : 0 + d); break;
            case 3: p.lowBandSnrScale = static_cast<int16_t>(high ? 32767 + d : 16384 + d); break;
            case 4: p.vadThresholdDb = static_cast<uint16_t>(high ? 30 + d : 10 + d); break;
            case 5: p.subbandVadBias = static_cast<uint16_t>(high ? 1024 + d : 0 + d); break;
            case 6: p.highBandNoiseSlope = static_cast<uint16_t>(high ? 24567 + d : 0 + d); break;
            case 7: p.highBandAttenSlope = static_cast<int16_t>(high ? 32767 + d : 0 + d); break;
            case 8: p.tonalVadEnable = static_cast<uint8_t>(high ? 1 + d : 0 + d); break;
            default: {
                // The reserved bytes, which nothing may read.
                uint8_t* raw = reinterpret_cast<uint8_t*>(&p);
                raw[15 + in.u8() % 5] = in.u8();
            }
        }
    }
    return p;
}

void fillFrame(Input& in, int16_t* f, size_t n) {
    const uint8_t kind = in.u8();
    switch (kind % 8) {
        case 0: {  // full-scale square wave of a chosen period
            const size_t half = 1 + in.u8() % 40;
            for (size_t i = 0; i < n; ++i) f[i] = (i / half) % 2 ? INT16_MIN : INT16_MAX;
            break;
        }
        case 1: for (size_t i = 0; i < n; ++i) f[i] = INT16_MAX; break;
        case 2: for (size_t i = 0; i < n; ++i) f[i] = INT16_MIN; break;
        case 3: {  // impulse
            std::memset(f, 0, n * sizeof *f);
            f[in.u8() % n] = in.flag() ? INT16_MIN : INT16_MAX;
            break;
        }
        case 4: std::memset(f, 0, n * sizeof *f); break;
        case 5: {  // a constant
            const int16_t v = static_cast<int16_t>(in.u16());
            for (size_t i = 0; i < n; ++i) f[i] = v;
            break;
        }
        default: in.bytes(f, n * sizeof *f); break;  // raw bytes
    }
}

// One instance in a block starting `misalign` bytes past an 8-byte boundary.
struct Instance {
    std::vector<uint8_t> storage = std::vector<uint8_t>(kSize + 16);
    uint8_t* block = nullptr;
    void* handle = nullptr;

    explicit Instance(unsigned misalign) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(storage.data());
        block = storage.data() + ((8 - base % 8) % 8) + misalign % 8;
    }
    uint8_t* expectedHandle() const {
        const uintptr_t b = reinterpret_cast<uintptr_t>(block);
        return block + ((8 - b % 8) % 8);
    }
    const Tovra_ANR_State* state() const { return static_cast<const Tovra_ANR_State*>(handle); }
};

void expectSameStates(const Instance& a, const Instance& b) {
    ANR_FUZZ_EXPECT(std::memcmp(a.handle, b.handle, sizeof(Tovra_ANR_State)) == 0,
                    "the two instances' states differ");
}

void expectParams(void* handle, const Tovra_ANR_Params& want) {
    Tovra_ANR_Params got;
    std::memset(&got, 0xC3, sizeof got);
    ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_GetParams(handle, &got), TOVRA_ANR_OK, "GetParams");
    const uint8_t* g = reinterpret_cast<const uint8_t*>(&got);
    const uint8_t* w = reinterpret_cast<const uint8_t*>(&want);
    for (int i = 0; i < 15; ++i) ANR_FUZZ_EXPECT_EQ(g[i], w[i], "GetParams: a parameter byte");
    for (int i = 15; i < 20; ++i) ANR_FUZZ_EXPECT_EQ(g[i], 0xC3, "GetParams wrote a reserved byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);

    // Init with the chosen record into two blocks.
    Tovra_ANR_Params params = pickParams(in);
    Instance a(in.u8()), b(in.u8());
    const uint32_t memSize = in.u8() < 16 ? kSize - 1 - in.u8() % 8 : kSize;

    int32_t want = expectedStatus(params, true);
    if (want == TOVRA_ANR_OK && memSize < kSize) want = TOVRA_ANR_ERR_MEMORY_SIZE;
    void* sentinel = reinterpret_cast<void*>(0x1235);
    a.handle = sentinel;
    ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_Init(&a.handle, a.block, memSize, &params), want, "Init");
    ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_Check(&params, 1), expectedStatus(params, true), "Check with rate");
    ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_Check(&params, in.u8() | 2), expectedStatus(params, false),
                       "Check without rate");
    if (want != TOVRA_ANR_OK) {
        ANR_FUZZ_EXPECT(a.handle == sentinel, "a failed Init wrote the handle");
        return 0;
    }
    ANR_FUZZ_EXPECT(a.handle == a.expectedHandle(), "handle is not the block's first 8-byte boundary");
    ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_Init(&b.handle, b.block, kSize, &params), TOVRA_ANR_OK, "Init of B");
    expectSameStates(a, b);

    Tovra_ANR_Params current = params;  // what GetParams must give (bytes 0..14)
    size_t n = params.rateFlag ? 160 : 80;
    int16_t frameIn[kMaxFrame + 1] = {}, outA[kMaxFrame + 1] = {}, inPlace[kMaxFrame + 1] = {};

    for (int op = 0; op < 64 && !in.empty(); ++op) {
        const uint8_t what = in.u8();
        switch (what % 8) {
            case 0: case 1: case 2: {  // a frame through both
                fillFrame(in, frameIn, n);
                std::memcpy(inPlace, frameIn, n * sizeof *frameIn);
                outA[n] = 0x5A5A;
                inPlace[n] = 0x5A5A;
                ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_Apply(a.handle, frameIn, outA), TOVRA_ANR_OK, "Apply A");
                ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_Apply(b.handle, inPlace, inPlace), TOVRA_ANR_OK, "Apply B");
                ANR_FUZZ_EXPECT(std::memcmp(outA, inPlace, n * sizeof *outA) == 0,
                                "in-place output differs from the separate buffer's");
                ANR_FUZZ_EXPECT_EQ(outA[n], 0x5A5A, "Apply wrote past the frame");
                ANR_FUZZ_EXPECT_EQ(inPlace[n], 0x5A5A, "Apply in place wrote past the frame");
                break;
            }
            case 3: {  // SetParams on both: all or nothing
                Tovra_ANR_Params p = pickParams(in);
                const int32_t code = expectedStatus(p, false);
                ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_SetParams(a.handle, &p), code, "SetParams A");
                ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_SetParams(b.handle, &p), code, "SetParams B");
                if (code == TOVRA_ANR_OK) {
                    const uint8_t rate = current.rateFlag;
                    std::memcpy(&current, &p, 15);
                    current.rateFlag = rate;  // fixed for the instance's life
                }
                expectParams(a.handle, current);
                expectParams(b.handle, current);
                break;
            }
            case 4: {  // Check, GetParams and null arguments
                Tovra_ANR_Params p = pickParams(in);
                const uint8_t checkRate = in.u8();
                ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_Check(&p, checkRate), expectedStatus(p, checkRate == 1), "Check");
                ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_Check(nullptr, checkRate), TOVRA_ANR_ERR_NULL_PARAMS, "Check null");
                ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_SetParams(a.handle, nullptr), TOVRA_ANR_ERR_NULL_PARAMS,
                                   "SetParams null record");
                ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_GetParams(a.handle, nullptr), TOVRA_ANR_ERR_NULL_PARAMS,
                                   "GetParams null record");
                ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_Apply(nullptr, frameIn, outA), TOVRA_ANR_ERR_NULL_HANDLE,
                                   "Apply null handle");
                ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_Apply(a.handle, nullptr, outA), TOVRA_ANR_ERR_NULL_INPUT,
                                   "Apply null input");
                ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_Apply(a.handle, frameIn, nullptr), TOVRA_ANR_ERR_NULL_OUTPUT,
                                   "Apply null output");
                expectParams(a.handle, current);
                break;
            }
            case 5: {  // forged and misaligned handles: inside A's block, never A's handle
                uint8_t* h = static_cast<uint8_t*>(a.handle);
                const size_t off = 1 + in.u16() % (kSize - 16);
                void* forged = h + off;
                const bool aligned = reinterpret_cast<uintptr_t>(forged) % 8 == 0;
                uint32_t tag;
                std::memcpy(&tag, forged, sizeof tag);
                if (aligned && tag == 0x414E5254u) break;  // a tag the frames happened to write
                Tovra_ANR_Params p = current;
                ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_Apply(forged, frameIn, outA), TOVRA_ANR_ERR_BAD_HANDLE, "Apply forged");
                ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_SetParams(forged, &p), TOVRA_ANR_ERR_BAD_HANDLE, "SetParams forged");
                ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_GetParams(forged, &p), TOVRA_ANR_ERR_BAD_HANDLE, "GetParams forged");
                ANR_FUZZ_EXPECT(std::memcmp(&p, &current, sizeof p) == 0, "a refused GetParams wrote the record");
                break;
            }
            case 6: {  // a damaged tag refuses everything until it is restored
                uint8_t* h = static_cast<uint8_t*>(a.handle);
                const int byte = in.u8() % 4;
                const uint8_t x = static_cast<uint8_t>(in.u8() | 1);
                h[byte] ^= x;
                Tovra_ANR_Params p = current;
                ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_Apply(a.handle, frameIn, outA), TOVRA_ANR_ERR_BAD_HANDLE,
                                   "Apply damaged tag");
                ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_SetParams(a.handle, &g_stTovra_ANR_Params), TOVRA_ANR_ERR_BAD_HANDLE,
                                   "SetParams damaged tag");
                ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_GetParams(a.handle, &p), TOVRA_ANR_ERR_BAD_HANDLE,
                                   "GetParams damaged tag");
                h[byte] ^= x;
                expectSameStates(a, b);
                break;
            }
            default: {  // re-Init both with a record valid for Init (the rate may change)
                Tovra_ANR_Params p = pickParams(in);
                const int32_t code = expectedStatus(p, true);
                void* h = a.handle;
                ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_Init(&h, a.block, kSize, &p), code, "re-Init A");
                if (code != TOVRA_ANR_OK) {
                    ANR_FUZZ_EXPECT(h == a.handle, "a failed re-Init changed the handle");
                    expectParams(a.handle, current);  // a failed Init leaves the instance alone
                    break;
                }
                ANR_FUZZ_EXPECT(h == a.handle, "re-Init moved the handle");
                ANR_FUZZ_EXPECT_EQ(Tovra_ipcANR_Init(&b.handle, b.block, kSize, &p), TOVRA_ANR_OK, "re-Init B");
                ANR_FUZZ_EXPECT_EQ(a.state()->frameCount, 0, "re-Init kept the frame count");
                current = p;
                std::memcpy(reinterpret_cast<uint8_t*>(&current) + 15, reinterpret_cast<const uint8_t*>(&params) + 15, 5);
                n = p.rateFlag ? 160 : 80;
                break;
            }
        }
        expectSameStates(a, b);
    }
    return 0;
}
