// SPDX-License-Identifier: BSD-3-Clause
// Recursive smoothing with Q15 weights (y <- w*y + (1-w)*x, every step
// floored) and the fixed [1/4, 1/2, 1/4] three-tap smoothing across
// neighbouring elements. Stateless: the smoothing memory is the caller's array.
//
// Each function is a plain element loop over a constexpr kernel; the elements
// do not depend on each other, so the compiler is free to vectorise the loops,
// and the kernels keep the exact products, clamps and final additions (wrapping
// or saturating, per function) that define the results. The two loops the
// engine runs every frame also have explicit NEON, SSE2 and AVX2 versions
// (smoothing_<isa>.cpp).
#include "fixedpoint/smoothing.h"

#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/fixedpoint_kernels.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

namespace {

// Half of the middle plus a quarter of each neighbour, each term floored on its
// own. The terms are at most 2^30 - 1, 2^29 - 1 and 2^29 - 1 in magnitude (at
// least -2^30, -2^29, -2^29), so the sum cannot leave the int32 range; the same
// holds in int16.
constexpr int32_t threeTap32(int32_t below, int32_t mid, int32_t above) noexcept {
    return (mid >> 1) + (below >> 2) + (above >> 2);
}

constexpr int16_t threeTap16(int16_t below, int16_t mid, int16_t above) noexcept {
    return static_cast<int16_t>((mid >> 1) + (below >> 2) + (above >> 2));
}

// Steps round down: 0 pulled half-way toward 1 stays 0, 1 pulled half-way toward 0
// reaches 0, and one unit below the reference never catches up.
static_assert(smoothStep32Wrap(0, 1, 16384) == 0 && smoothStep32Wrap(1, 0, 16384) == 0);
static_assert(smoothStep32Wrap(123456, -5, 0) == -5 && smoothStep32Wrap(100, 0, 32767) == 99);
static_assert(smoothStep32Wrap(999, 1000, 1) == 999 && smoothStep32Wrap(1001, 1000, 32767) == 1000);
// The difference clamps to 2147483647 before the multiplication.
static_assert(smoothStep32Wrap(kMax32, kMin32, 32767) == -65537);
static_assert(smoothStep32Sat(kMax32, kMin32, 32767) == -65537);
// Extrapolation past the range: wraps in one form, saturates in the other.
static_assert(smoothStep32Wrap(0, kMax32, kMin16) == -2);
static_assert(smoothStep32Sat(0, kMax32, kMin16) == kMax32);
static_assert(smoothStep32Sat(1000, 0, 16384) == 500);
static_assert(smoothStep16(kMax16, kMin16, 16384) == -16385);
static_assert(smoothStep16(kMin16, 0, kMin16) == kMax16);
static_assert(smoothStep16(100, 0, 32767) == 99);
static_assert(smoothStepThree(1000, 0, 3000, 8192, 8192) == 1250);
static_assert(smoothStepThree(0, -1, -1, 8192, 8192) == -2);
static_assert(smoothStepThree(0, kMax32, kMax32, 32767, 32767) == kMax32);
static_assert(threeTap32(3, 3, 3) == 1 && threeTap32(-1, -1, -1) == -3);
static_assert(threeTap32(kMax32, kMax32, kMax32) == 2147483645);
static_assert(threeTap16(kMax16, kMax16, kMax16) == 32765);
static_assert(threeTap16(kMin16, kMin16, kMin16) == kMin16);

// dst[i] = sat32(b[i] + ((w * sat32(a[i] - b[i])) >> 15)), last element first.
// Every element reads its own a[i] and b[i] before dst[i] is written, so dst
// may be a or b itself.
void smoothToDst(int32_t *dst, const int32_t *a, const int32_t *b, int16_t w,
                 int16_t count) noexcept {
    for (int32_t i = int32_t{count} - 1; i >= 0; --i) dst[i] = smoothStep32Sat(a[i], b[i], w);
}

// Ends copied, interior smoothed. A count of zero or less writes nothing;
// 1 and 2 only copy.
template <typename T, T (*Tap)(T, T, T)>
void threeTap(const T *input, int32_t count, T *output) noexcept {
    if (count <= 0) return;
    output[0] = input[0];
    for (int32_t i = 1; i < count - 1; ++i) output[i] = Tap(input[i - 1], input[i], input[i + 1]);
    output[count - 1] = input[count - 1];
}

// True when [p, p + count) and [q, q + count) are the same range or do not
// meet: then no element of one loop reads what another element wrote.
[[nodiscard]] inline bool sameOrDisjoint(const int32_t *p, const int32_t *q,
                                         int32_t count) noexcept {
    const auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(q);
    const auto bytes = static_cast<uintptr_t>(count) * sizeof(int32_t);
    return a == b || a + bytes <= b || b + bytes <= a;
}

}  // namespace

namespace tovra::fx {

void smoothStepPlain(int32_t *y, const int32_t *x, const int16_t *w, int32_t count) noexcept {
    for (int32_t i = count - 1; i >= 0; --i) y[i] = smoothStep32Wrap(y[i], x[i], w[i]);
}

void smoothThreePlain(int32_t *y, const int32_t *a, const int32_t *b, const int16_t *wa,
                      const int16_t *wb, int32_t count) noexcept {
    for (int32_t i = 0; i < count; ++i) y[i] = smoothStepThree(y[i], a[i], b[i], wa[i], wb[i]);
}

}  // namespace tovra::fx

namespace {

// The engine's loops: the vector one where the arrays allow it.
inline void smoothStepChecked(int32_t *y, const int32_t *x, const int16_t *w, int32_t count) noexcept {
    if (!tovra::simd::kEnabled || sameOrDisjoint(y, x, count))
        tovra::fx::smoothStep(y, x, w, count);
    else
        tovra::fx::smoothStepPlain(y, x, w, count);
}

inline void smoothThreeChecked(int32_t *y, const int32_t *a, const int32_t *b, const int16_t *wa,
                               const int16_t *wb, int32_t count) noexcept {
    if (!tovra::simd::kEnabled || (sameOrDisjoint(y, a, count) && sameOrDisjoint(y, b, count)))
        tovra::fx::smoothThree(y, a, b, wa, wb, count);
    else
        tovra::fx::smoothThreePlain(y, a, b, wa, wb, count);
}

}  // namespace

extern "C" {

// The 32-bit counts return early for counts of zero or less, so that count - 1
// is never formed from the most negative count.
void Tovra_ipcANR_vecSmoothByFrm(int32_t *y, const int32_t *x, const int16_t *w, int32_t count) {
    if (count <= 0) return;
    smoothStepChecked(y, x, w, count);
}

void Tovra_ipcANR_vecInt16SmoothByFrm(int16_t *y, const int16_t *x, const int16_t *w,
                                      int32_t count) {
    if (count <= 0) return;
    for (int32_t i = count - 1; i >= 0; --i) y[i] = smoothStep16(y[i], x[i], w[i]);
}

void Tovra_ipcANR_SmoothByFrm2Dst(int32_t *dst, const int32_t *a, const int32_t *b, int16_t w,
                                  int16_t count) {
    smoothToDst(dst, a, b, w, count);
}

void Tovra_ipcANR_SmoothByFrmINT32(int32_t *dst, const int32_t *a, const int32_t *b, int16_t w,
                                   int16_t count) {
    smoothToDst(dst, a, b, w, count);
}

void Tovra_ipcANR_vecSmoothByFrmThree(int32_t *y, const int32_t *a, const int32_t *b,
                                      const int16_t *wa, const int16_t *wb, int32_t count) {
    if (count <= 0) return;
    smoothThreeChecked(y, a, b, wa, wb, count);
}

void Tovra_ipcANR_SmoothMagSpec(const int32_t *input, int32_t count, int32_t *output) {
    threeTap<int32_t, threeTap32>(input, count, output);
}

void Tovra_ipcANR_SmoothMagSpecNormal(const int16_t *input, int32_t count, int16_t *output) {
    threeTap<int16_t, threeTap16>(input, count, output);
}

}  // extern "C"

