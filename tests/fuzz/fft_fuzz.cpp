// SPDX-License-Identifier: BSD-3-Clause
// The FFT stand-in under arbitrary calls and inputs. Each input runs one
// transform through the public entry points (order, area, buffers that may
// be misaligned or overlap, which must be refused) and the same data through
// every kernel version this processor runs, which must match the plain
// passes bit for bit: the summary, the output, and the input left alone.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fft_kernels.h"
#include "fuzz_input.h"
#include "vesk_common/vesk_common.h"

namespace {

using anr_fuzz::Input;
using vesk::fft::InputSummary;
using vesk::fft::Plan;

constexpr int32_t kMaxN = 512;
constexpr int32_t kMarker = 0x5EADBEEF;

struct Kernel {
    InputSummary (*summarise)(const int32_t*, int32_t) noexcept;
    void (*run)(const Plan&, const int32_t*, int32_t*, int32_t*) noexcept;
};

std::vector<Kernel> vectorKernels() {
    std::vector<Kernel> k;
#if defined(__aarch64__)
    k.push_back({vesk::fft::summariseNeon, vesk::fft::runNeon});
#elif defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse4.1")) k.push_back({vesk::fft::summariseSse41, vesk::fft::runSse41});
    if (__builtin_cpu_supports("avx2")) k.push_back({vesk::fft::summariseAvx2, vesk::fft::runAvx2});
#endif
    return k;
}

// 2n int32 values of a kind the input chooses.
void fillValues(Input& in, int32_t* v, int32_t n) {
    const uint8_t kind = in.u8();
    const int32_t count = 2 * n;
    const int32_t shift = in.u8() % 32;  // headroom of the random kinds
    switch (kind % 8) {
        case 0: in.bytes(v, static_cast<size_t>(count) * sizeof *v); break;  // raw
        case 1:                                                           // raw, shifted to some headroom
            in.bytes(v, static_cast<size_t>(count) * sizeof *v);
            for (int32_t i = 0; i < count; ++i) v[i] >>= shift;
            break;
        case 2:  // real only, with the shift
            in.bytes(v, static_cast<size_t>(count) * sizeof *v);
            for (int32_t i = 0; i < count; ++i) v[i] = i % 2 ? 0 : v[i] >> shift;
            break;
        case 3: {  // extremes
            for (int32_t i = 0; i < count; ++i) {
                const uint8_t b = in.u8();
                v[i] = b % 3 == 0 ? INT32_MIN : (b % 3 == 1 ? INT32_MAX : 0);
            }
            break;
        }
        case 4: {  // an impulse
            std::memset(v, 0, static_cast<size_t>(count) * sizeof *v);
            v[in.u16() % count] = static_cast<int32_t>(in.u32());
            break;
        }
        case 5: {  // a constant
            const int32_t re = static_cast<int32_t>(in.u32()) >> shift;
            const int32_t im = in.flag() ? re : 0;
            for (int32_t i = 0; i < n; ++i) { v[2 * i] = re; v[2 * i + 1] = im; }
            break;
        }
        case 6: {  // alternating full scale
            const int32_t a = in.flag() ? INT32_MIN : INT32_MAX;
            for (int32_t i = 0; i < count; ++i) v[i] = (i / 2) % 2 ? a : ~a;
            break;
        }
        default: std::memset(v, 0, static_cast<size_t>(count) * sizeof *v); break;
    }
}

// The kernels against the plain passes on one input, as the library runs them.
void compareKernels(const int32_t* src, int32_t order, bool inverse) {
    static const std::vector<Kernel> kernels = vectorKernels();
    if (order < vesk::fft::kMinVectorOrder) return;
    const int32_t n = int32_t{1} << order;
    alignas(32) static int32_t want[2 * kMaxN + 16], got[2 * kMaxN + 16], work[2 * kMaxN], copy[2 * kMaxN];
    std::memcpy(copy, src, static_cast<size_t>(2 * n) * sizeof *src);
    const InputSummary s = vesk::fft::summarisePlain(src, n);
    const Plan plan = vesk::fft::planFor(order, inverse, s);
    for (int32_t& v : want) v = kMarker;
    vesk::fft::runPlain(plan, src, want, work);
    for (const Kernel& k : kernels) {
        const InputSummary ks = k.summarise(src, n);
        ANR_FUZZ_EXPECT_EQ(ks.orAbsRe, s.orAbsRe, "vector summary of the real parts");
        ANR_FUZZ_EXPECT_EQ(ks.orAbsIm, s.orAbsIm, "vector summary of the imaginary parts");
        for (int32_t& v : got) v = kMarker;
        k.run(plan, src, got, work);
        for (int32_t i = 0; i < 2 * kMaxN + 16; ++i) ANR_FUZZ_EXPECT_EQ(got[i], want[i], "vector output element");
        ANR_FUZZ_EXPECT(std::memcmp(copy, src, static_cast<size_t>(2 * n) * sizeof *src) == 0,
                        "a vector version changed its input");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t orderByte = in.u8();
    // Mostly supported orders, the engine's two more often; sometimes 0, 10 or anything.
    int32_t order;
    if (orderByte < 160) order = 1 + orderByte % 9;
    else if (orderByte < 224) order = orderByte % 2 ? 8 : 9;
    else order = static_cast<int32_t>(in.u32() % 4 == 0 ? in.u32() : orderByte % 12);
    const bool inverse = in.flag();
    const uint8_t layout = in.u8();
    const int32_t scaleFactor = layout % 32 == 31 ? static_cast<int32_t>(in.u32()) | 1 : 0;

    // The area: 8-byte aligned, or off by a few bytes (refused by Init).
    alignas(8) static unsigned char areaStore[VESK_FFT_SPEC_BYTES + 16];
    const size_t areaOff = layout % 16 == 15 ? 1 + in.u8() % 7 : 0;
    void* area = areaStore + areaOff;
    std::memset(areaStore, 0xEE, sizeof areaStore);
    const bool validOrder = order >= 1 && order <= 9;
    const int32_t initRc = Tovra_FFTInit_C_SC32(area, order);
    ANR_FUZZ_EXPECT_EQ(initRc != 0, !validOrder || areaOff != 0, "Init status");
    ANR_FUZZ_EXPECT_EQ(Tovra_FFTInit_C_SC32(nullptr, order) != 0, true, "Init of a null area");
    for (size_t i = VESK_FFT_SPEC_BYTES + areaOff; i < sizeof areaStore; ++i) {
        ANR_FUZZ_EXPECT_EQ(areaStore[i], 0xEE, "Init wrote past the area");
    }
    const int32_t n = validOrder ? int32_t{1} << order : 1;

    // One pool for source and destination: separate (at 4-byte offsets of
    // any kind, so also misaligned for vector loads), or overlapping.
    alignas(32) static int32_t pool[6 * kMaxN + 64];
    for (int32_t& v : pool) v = kMarker;
    const int32_t srcAt = 2 * kMaxN + in.u8() % 16;
    const bool overlap = layout % 8 == 5;
    const int32_t dstAt = overlap ? srcAt - 2 * n + 1 + static_cast<int32_t>(in.u16() % (4 * n - 1))
                                  : srcAt + 2 * kMaxN + 16 + in.u8() % 16;
    int32_t* src = pool + srcAt;
    int32_t* dst = pool + dstAt;
    fillValues(in, src, n);
    std::vector<int32_t> srcCopy(src, src + 2 * n);

    const bool expectOk = initRc == 0 && scaleFactor == 0 && !overlap;
    const int32_t rc = inverse ? Tovra_FFTInv_CToC_SC32_Sfs(src, dst, area, scaleFactor)
                               : Tovra_FFTFwd_CToC_SC32_Sfs(src, dst, area, scaleFactor);
    ANR_FUZZ_EXPECT_EQ(rc != 0, !expectOk, "transform status");
    ANR_FUZZ_EXPECT_EQ(Tovra_FFTFwd_CToC_SC32_Sfs(nullptr, dst, area, 0) != 0, true, "forward of a null source");
    ANR_FUZZ_EXPECT_EQ(Tovra_FFTInv_CToC_SC32_Sfs(src, nullptr, area, 0) != 0, true, "inverse to a null destination");
    if (!expectOk) {
        // A refused call writes nothing.
        for (int32_t i = 0; i < 6 * kMaxN + 64; ++i) {
            if (i >= srcAt && i < srcAt + 2 * n) continue;
            ANR_FUZZ_EXPECT_EQ(pool[i], kMarker, "a refused transform wrote");
        }
        ANR_FUZZ_EXPECT(std::memcmp(srcCopy.data(), src, srcCopy.size() * sizeof *src) == 0,
                        "a refused transform changed its input");
        if (!validOrder) return 0;
    } else {
        ANR_FUZZ_EXPECT(std::memcmp(srcCopy.data(), src, srcCopy.size() * sizeof *src) == 0,
                        "the transform changed its input");
        for (int32_t i = 0; i < 6 * kMaxN + 64; ++i) {
            if ((i >= srcAt && i < srcAt + 2 * n) || (i >= dstAt && i < dstAt + 2 * n)) continue;
            ANR_FUZZ_EXPECT_EQ(pool[i], kMarker, "the transform wrote outside its output");
        }
        // The library's result is the plain passes' (whichever version it took).
        alignas(32) static int32_t plain[2 * kMaxN], work[2 * kMaxN];
        const Plan plan = vesk::fft::planFor(order, inverse, vesk::fft::summarisePlain(src, n));
        vesk::fft::runPlain(plan, src, plain, work);
        ANR_FUZZ_EXPECT(std::memcmp(plain, dst, static_cast<size_t>(2 * n) * sizeof *dst) == 0,
                        "the library's result differs from the plain passes'");
    }
    compareKernels(src, order, inverse);
    return 0;
}
