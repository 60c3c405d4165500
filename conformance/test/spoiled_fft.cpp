// SPDX-License-Identifier: BSD-3-Clause
// A libvesk_common for the kit's own tests: our FFT with its results spoiled
// in one way, chosen when it is built (ANR_SPOILED_FFT):
//   1  scaled wrongly: the forward transform's output halved;
//   2  noisy: every output component of both transforms moved by +1 or -1 LSB;
//   3  rounded differently: each output component moved by -1, 0 or +1 LSB
//      (probabilities 1/4, 1/2, 1/4), the spread of another FFT's rounding.
// The pattern is pseudo-random, a function of the seed in
// ANR_SPOILED_FFT_SEED (default 1), the position and the exact result, so
// the same input always gives the same output; ANR_SPOILED_FFT_LSB
// (default 1) scales the moves of modes 2 and 3.
#include <cstdint>
#include <cstdlib>

#include "vesk_common/vesk_common.h"

extern "C" {
int32_t anr_base_FFTInit_C_SC32(void *fftSpec, int32_t order);
int32_t anr_base_FFTFwd_CToC_SC32_Sfs(const int32_t *src, int32_t *dst, const void *fftSpec, int32_t scale);
int32_t anr_base_FFTInv_CToC_SC32_Sfs(const int32_t *src, int32_t *dst, const void *fftSpec, int32_t scale);
}

namespace {

[[maybe_unused]] uint64_t mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

[[maybe_unused]] uint64_t fromEnvironment(const char *name) {
    const char *v = std::getenv(name);
    return v ? std::strtoull(v, nullptr, 10) : 1ull;
}

[[maybe_unused]] int32_t add(int32_t v, int d) {
    const int64_t r = int64_t{v} + d;
    return static_cast<int32_t>(r > INT32_MAX ? INT32_MAX : (r < INT32_MIN ? INT32_MIN : r));
}

void spoil(int32_t *dst, int32_t n, bool forward) {
#if ANR_SPOILED_FFT == 1
    for (int32_t i = 0; i < 2 * n; ++i)
        if (forward) dst[i] >>= 1;
#else
    static const uint64_t seed = fromEnvironment("ANR_SPOILED_FFT_SEED");
    static const int lsb = static_cast<int>(fromEnvironment("ANR_SPOILED_FFT_LSB"));
    for (int32_t i = 0; i < 2 * n; ++i) {
        const uint64_t r =
            mix(seed ^ (static_cast<uint64_t>(i) << 33) ^ static_cast<uint32_t>(dst[i]) ^ (forward ? 1ull << 63 : 0));
#if ANR_SPOILED_FFT == 2
        dst[i] = add(dst[i], (r & 1) ? lsb : -lsb);
#else
        dst[i] = add(dst[i], (r & 3) == 0 ? -lsb : ((r & 3) == 1 ? lsb : 0));
#endif
    }
#endif
}

// The transform length of an area, remembered at Init by the area's address.
struct Area {
    const void *address;
    int32_t points;
};
Area g_areas[64];
int g_areaCount = 0;

int32_t pointsOf(const void *area) {
    for (int i = 0; i < g_areaCount; ++i)
        if (g_areas[i].address == area) return g_areas[i].points;
    return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t Tovra_FFTInit_C_SC32(void *fftSpec, int32_t order) {
    const int32_t r = anr_base_FFTInit_C_SC32(fftSpec, order);
    if (r == 0) {
        int i = 0;
        while (i < g_areaCount && g_areas[i].address != fftSpec) ++i;
        if (i == g_areaCount && g_areaCount < 64) ++g_areaCount;
        if (i < 64) g_areas[i] = {fftSpec, int32_t{1} << order};
    }
    return r;
}

__attribute__((visibility("default"))) int32_t Tovra_FFTFwd_CToC_SC32_Sfs(const int32_t *src, int32_t *dst,
                                                                          const void *fftSpec, int32_t scale) {
    const int32_t r = anr_base_FFTFwd_CToC_SC32_Sfs(src, dst, fftSpec, scale);
    spoil(dst, pointsOf(fftSpec), true);
    return r;
}

__attribute__((visibility("default"))) int32_t Tovra_FFTInv_CToC_SC32_Sfs(const int32_t *src, int32_t *dst,
                                                                          const void *fftSpec, int32_t scale) {
    const int32_t r = anr_base_FFTInv_CToC_SC32_Sfs(src, dst, fftSpec, scale);
    spoil(dst, pointsOf(fftSpec), false);
    return r;
}

}  // extern "C"
