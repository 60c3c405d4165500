// SPDX-License-Identifier: BSD-3-Clause
// A libvesk_common for the kit's own tests with an FFT of its own, written
// as a textbook gives it and sharing nothing with our stand-in: iterative
// radix-2 decimation in time, Q30 twiddles computed at Init, each butterfly
// rounded to 32 bits, the inverse halved at every pass (1/N in all). It keeps
// the contract but rounds differently from ours, as a platform's FFT would.
// Built in variants that each break one promise (ANR_TEXTBOOK_FAULT):
//   0  none;
//   1  bins in bit-reversed order (the reordering pass run on the output too);
//   2  forward scaled by 1/N (halved at every pass like the inverse);
//   3  a scratch value stored just past the 2N destination values.
#include <cmath>
#include <cstdint>

#include "vesk_common/vesk_common.h"

#ifndef ANR_TEXTBOOK_FAULT
#define ANR_TEXTBOOK_FAULT 0
#endif

namespace {

constexpr int32_t kTag = 0x54425846;  // "TBXF"
constexpr int kMaxOrder = 9;

// What Init keeps in the caller's area: 2056 bytes of the 7296.
struct Area {
    int32_t tag;
    int32_t order;
    int32_t twiddle[1 << (kMaxOrder - 1)][2];  // exp(-2 pi i k / N), Q30
};
static_assert(sizeof(Area) <= VESK_FFT_SPEC_BYTES, "the area is larger than the engine reserves");

int32_t saturate(int64_t v) {
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
}

uint32_t reversed(uint32_t k, int bits) {
    uint32_t r = 0;
    for (int b = 0; b < bits; ++b) r |= ((k >> b) & 1u) << (bits - 1 - b);
    return r;
}

int32_t transform(const int32_t *src, int32_t *dst, const void *areaPtr, int32_t scale, bool inverse) {
    const auto *area = static_cast<const Area *>(areaPtr);
    if (area == nullptr || area->tag != kTag || scale != 0) return -1;
    const int order = area->order;
    const uint32_t n = 1u << order;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t to = reversed(k, order);
        dst[2 * to] = src[2 * k];
        dst[2 * to + 1] = src[2 * k + 1];
    }
    const bool halve = inverse || ANR_TEXTBOOK_FAULT == 2;
    for (uint32_t half = 1; half < n; half *= 2) {
        const uint32_t step = n / (2 * half);
        for (uint32_t start = 0; start < n; start += 2 * half) {
            for (uint32_t j = 0; j < half; ++j) {
                const int64_t wr = area->twiddle[j * step][0];
                const int64_t wi = inverse ? -area->twiddle[j * step][1] : area->twiddle[j * step][1];
                int32_t *a = dst + 2 * (start + j), *b = dst + 2 * (start + j + half);
                const int64_t tr = (b[0] * wr - b[1] * wi + (int64_t{1} << 29)) >> 30;
                const int64_t ti = (b[0] * wi + b[1] * wr + (int64_t{1} << 29)) >> 30;
                const int64_t ar = a[0], ai = a[1];
                if (halve) {
                    a[0] = saturate((ar + tr + 1) >> 1), a[1] = saturate((ai + ti + 1) >> 1);
                    b[0] = saturate((ar - tr + 1) >> 1), b[1] = saturate((ai - ti + 1) >> 1);
                } else {
                    a[0] = saturate(ar + tr), a[1] = saturate(ai + ti);
                    b[0] = saturate(ar - tr), b[1] = saturate(ai - ti);
                }
            }
        }
    }
    if (ANR_TEXTBOOK_FAULT == 1) {  // the reordering once more, on the output
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t r = reversed(k, order);
            if (r <= k) continue;
            for (int part = 0; part < 2; ++part) {
                const int32_t t = dst[2 * k + part];
                dst[2 * k + part] = dst[2 * r + part];
                dst[2 * r + part] = t;
            }
        }
    }
    if (ANR_TEXTBOOK_FAULT == 3) dst[2 * n] = dst[0];  // a scratch value past the output
    return 0;
}

}  // namespace

extern "C" {

VESK_COMMON_API int32_t Tovra_FFTInit_C_SC32(void *fftSpec, int32_t order) {
    if (fftSpec == nullptr || reinterpret_cast<uintptr_t>(fftSpec) % 8 != 0 || order < 1 || order > kMaxOrder)
        return -1;
    auto *area = static_cast<Area *>(fftSpec);
    const int n = 1 << order;
    for (int k = 0; k < n / 2; ++k) {
        const double angle = -2.0 * 3.14159265358979323846 * k / n;
        area->twiddle[k][0] = static_cast<int32_t>(std::lround(std::cos(angle) * (1 << 30)));
        area->twiddle[k][1] = static_cast<int32_t>(std::lround(std::sin(angle) * (1 << 30)));
    }
    area->order = order;
    area->tag = kTag;
    return 0;
}

VESK_COMMON_API int32_t Tovra_FFTFwd_CToC_SC32_Sfs(const int32_t *src, int32_t *dst, const void *fftSpec,
                                                   int32_t scaleFactor) {
    return transform(src, dst, fftSpec, scaleFactor, false);
}

VESK_COMMON_API int32_t Tovra_FFTInv_CToC_SC32_Sfs(const int32_t *src, int32_t *dst, const void *fftSpec,
                                                   int32_t scaleFactor) {
    return transform(src, dst, fftSpec, scaleFactor, true);
}

}  // extern "C"
