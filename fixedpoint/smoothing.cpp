// Recursive smoothing with Q15 weights (y <- w*y + (1-w)*x, every step
// floored) and the fixed [1/4, 1/2, 1/4] three-tap smoothing across
// neighbouring elements. Stateless: the smoothing memory is the caller's array.
//
// Each function is a plain element loop over a constexpr kernel; the elements
// do not depend on each other, so the compiler is free to vectorise the loops,
// and the kernels keep the exact products, clamps and final additions (wrapping
// or saturating, per function) that define the results. The two loops the
// engine runs every frame also have explicit NEON and SSE2 versions.
#include "fixedpoint/smoothing.h"

#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

namespace {

// ---- 32-bit saturating addition and subtraction -------------------------
// The same results as addSat32 / subSat32, computed in 32 bits: the wrapped
// sum, replaced by the clamp value when the operands' signs show an overflow.
// Kept in 32-bit lanes, a clamped difference can feed the widening 32 x 16
// multiply directly; through a 64-bit clamp the vectoriser sees a 64 x 64-bit
// multiply, which the target's vector unit does not have.

// kMax32 for a >= 0, kMin32 for a < 0: the side an overflow of a +- b went past.
constexpr int32_t clampFor(int32_t a) noexcept { return (a >> 31) ^ kMax32; }

constexpr int32_t addSatLane(int32_t a, int32_t b) noexcept {
    const uint32_t ua = static_cast<uint32_t>(a);
    const uint32_t r = ua + static_cast<uint32_t>(b);
    // Overflow: a and b of the same sign, and the sum's sign not a's.
    const bool overflow = static_cast<int32_t>(~(ua ^ static_cast<uint32_t>(b)) & (ua ^ r)) < 0;
    return overflow ? clampFor(a) : static_cast<int32_t>(r);
}

constexpr int32_t subSatLane(int32_t a, int32_t b) noexcept {
    const uint32_t ua = static_cast<uint32_t>(a);
    const uint32_t r = ua - static_cast<uint32_t>(b);
    // Overflow: a and b of different signs, and the difference's sign not a's.
    const bool overflow = static_cast<int32_t>((ua ^ static_cast<uint32_t>(b)) & (ua ^ r)) < 0;
    return overflow ? clampFor(a) : static_cast<int32_t>(r);
}

static_assert(subSatLane(kMax32, kMin32) == kMax32 && subSatLane(kMin32, 1) == kMin32);
static_assert(subSatLane(-1, kMax32) == kMin32 && subSatLane(0, kMin32) == kMax32);
static_assert(subSatLane(-1, kMin32) == kMax32 && subSatLane(5, 7) == -2);
static_assert(addSatLane(kMax32, 1) == kMax32 && addSatLane(kMin32, -1) == kMin32);
static_assert(addSatLane(kMax32, kMin32) == -1 && addSatLane(-3, 2) == -1);

// ---- Recursive smoothing kernels ------------------------------------------
// y, x, a, b: int32 (or int16) data in any common scale; w: Q15 weight.
// The difference is clamped before the multiplication, the product is exact
// (32 x 16 bits in 64, 16 x 16 in 32) and shifted arithmetically, so every
// step rounds towards minus infinity.

// x + ((w * sat32(y - x)) >> 15). The step is taken as its low 32 bits and
// added with wrap-around: for w in 0..32767 the result lies between x and the
// clamped target, so the wrap is reached only by extrapolating (negative) weights.
constexpr int32_t smoothStep32Wrap(int32_t y, int32_t x, int16_t w) noexcept {
    return addWrap32(x, mulShr32(w, subSatLane(y, x), 15));
}

// sat32(b + ((w * sat32(a - b)) >> 15)): the same pull toward a, but the final
// addition is done on the exact shifted product (within +-2^31) and saturated.
constexpr int32_t smoothStep32Sat(int32_t a, int32_t b, int16_t w) noexcept {
    const int64_t step = (static_cast<int64_t>(w) * subSatLane(a, b)) >> 15;
    return sat32(b + step);
}

// The int16 form: d = sat16(y - x); P = sat32(2 * d * w), a Q31 product in
// which only d = w = -32768 overflows (2^31 clamps to 2147483647); the result
// is x + (P >> 16), wrapping in 16 bits. d * w needs 31 bits at most, so the
// doubling is done in 32 bits once that one value is taken out.
constexpr int16_t smoothStep16(int16_t y, int16_t x, int16_t w) noexcept {
    const int32_t d = sat16(static_cast<int32_t>(y) - x);
    const int32_t dw = d * w;
    const int32_t p = dw == 0x40000000 ? kMax32 : 2 * dw;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(x) +
                                                      static_cast<uint32_t>(p >> 16)));
}

// Pull of y toward a with wa and toward b with wb. Both differences are taken
// against the old y; each shifted product is taken as its low 32 bits and each
// addition saturates.
constexpr int32_t smoothStepThree(int32_t y, int32_t a, int32_t b, int16_t wa,
                                  int16_t wb) noexcept {
    const int32_t t = addSatLane(y, mulShr32(wa, subSatLane(a, y), 15));
    return addSatLane(t, mulShr32(wb, subSatLane(b, y), 15));
}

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

#if defined(ANR_SIMD_NEON)

namespace {

// (w * d) >> 15 per lane, taken as int32: the exact 64-bit products, and
// vshrn keeps bits 15..46 of each, which is the low half of the shifted value.
[[nodiscard]] inline int32x4_t mulShr15(int32x4_t d, int16x4_t w) noexcept {
    const int32x4_t w32 = vmovl_s16(w);
    const int32x2_t lo = vshrn_n_s64(vmull_s32(vget_low_s32(d), vget_low_s32(w32)), 15);
    return vshrn_high_n_s64(lo, vmull_high_s32(d, w32), 15);
}

}  // namespace

// vqsub and vqadd are the saturating difference and sum; vadd wraps.
void smoothStepVector(int32_t *y, const int32_t *x, const int16_t *w, int32_t count) noexcept {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const int32x4_t xv = vld1q_s32(&x[i]);
        const int32x4_t d = vqsubq_s32(vld1q_s32(&y[i]), xv);
        vst1q_s32(&y[i], vaddq_s32(xv, mulShr15(d, vld1_s16(&w[i]))));
    }
    for (; i < count; ++i) y[i] = smoothStep32Wrap(y[i], x[i], w[i]);
}

void smoothThreeVector(int32_t *y, const int32_t *a, const int32_t *b, const int16_t *wa,
                       const int16_t *wb, int32_t count) noexcept {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const int32x4_t yv = vld1q_s32(&y[i]);
        const int32x4_t stepA = mulShr15(vqsubq_s32(vld1q_s32(&a[i]), yv), vld1_s16(&wa[i]));
        const int32x4_t stepB = mulShr15(vqsubq_s32(vld1q_s32(&b[i]), yv), vld1_s16(&wb[i]));
        vst1q_s32(&y[i], vqaddq_s32(vqaddq_s32(yv, stepA), stepB));
    }
    for (; i < count; ++i) y[i] = smoothStepThree(y[i], a[i], b[i], wa[i], wb[i]);
}

#elif defined(ANR_SIMD_SSE2)

namespace {

// Saturating 32-bit difference and sum per lane, as subSatLane and addSatLane:
// the wrapped result, replaced by the clamp value where the signs show an
// overflow.
[[nodiscard]] inline __m128i clampSelect(__m128i a, __m128i r, __m128i overflow) noexcept {
    const __m128i clamp = _mm_xor_si128(_mm_srai_epi32(a, 31), _mm_set1_epi32(kMax32));
    const __m128i m = _mm_srai_epi32(overflow, 31);
    return _mm_or_si128(_mm_and_si128(m, clamp), _mm_andnot_si128(m, r));
}
[[nodiscard]] inline __m128i subSat(__m128i a, __m128i b) noexcept {
    const __m128i r = _mm_sub_epi32(a, b);
    return clampSelect(a, r, _mm_and_si128(_mm_xor_si128(a, b), _mm_xor_si128(a, r)));
}
[[nodiscard]] inline __m128i addSat(__m128i a, __m128i b) noexcept {
    const __m128i r = _mm_add_epi32(a, b);
    return clampSelect(a, r, _mm_andnot_si128(_mm_xor_si128(a, b), _mm_xor_si128(a, r)));
}

// (w * d) >> 15 per lane, taken as int32, from 16 x 16-bit products. With
// d = dh * 2^16 + dl (dh signed, dl its low half read as signed, plus 2^16
// when that half is negative):
//   (w * d) >> 15 = 2 (w dh + w [dl < 0]) + ((w dl) >> 15)
// exactly, since the first part times 2^16 is a multiple of 2^15; w dh and
// w dl fit in 32 bits, and the sum is wanted modulo 2^32. pmaddwd against
// (w, 0) and (0, w) gives w dl and w dh.
[[nodiscard]] inline __m128i mulShr15(__m128i d, const int16_t *w) noexcept {
    const __m128i w4 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(w));
    const __m128i wLow = _mm_unpacklo_epi16(w4, _mm_setzero_si128());   // (w, 0)
    const __m128i wHigh = _mm_unpacklo_epi16(_mm_setzero_si128(), w4);  // (0, w) = w * 2^16
    const __m128i high = _mm_madd_epi16(d, wHigh);                      // w dh
    const __m128i low = _mm_madd_epi16(d, wLow);                        // w dl
    const __m128i lowNegative = _mm_srai_epi32(_mm_slli_epi32(d, 16), 31);
    const __m128i carry = _mm_and_si128(lowNegative, _mm_srai_epi32(wHigh, 16));  // w [dl < 0]
    const __m128i h = _mm_add_epi32(high, carry);
    return _mm_add_epi32(_mm_add_epi32(h, h), _mm_srai_epi32(low, 15));
}

}  // namespace

void smoothStepVector(int32_t *y, const int32_t *x, const int16_t *w, int32_t count) noexcept {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        auto *yp = reinterpret_cast<__m128i *>(&y[i]);
        const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&x[i]));
        const __m128i d = subSat(_mm_loadu_si128(yp), xv);
        _mm_storeu_si128(yp, _mm_add_epi32(xv, mulShr15(d, &w[i])));
    }
    for (; i < count; ++i) y[i] = smoothStep32Wrap(y[i], x[i], w[i]);
}

void smoothThreeVector(int32_t *y, const int32_t *a, const int32_t *b, const int16_t *wa,
                       const int16_t *wb, int32_t count) noexcept {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        auto *yp = reinterpret_cast<__m128i *>(&y[i]);
        const __m128i yv = _mm_loadu_si128(yp);
        const __m128i av = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&a[i]));
        const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&b[i]));
        const __m128i stepA = mulShr15(subSat(av, yv), &wa[i]);
        const __m128i stepB = mulShr15(subSat(bv, yv), &wb[i]);
        _mm_storeu_si128(yp, addSat(addSat(yv, stepA), stepB));
    }
    for (; i < count; ++i) y[i] = smoothStepThree(y[i], a[i], b[i], wa[i], wb[i]);
}

#endif

}  // namespace tovra::fx

namespace {

// The engine's loops: the vector one where the arrays allow it.
inline void smoothStep(int32_t *y, const int32_t *x, const int16_t *w, int32_t count) noexcept {
#if defined(ANR_SIMD_ANY)
    if (sameOrDisjoint(y, x, count)) {
        tovra::fx::smoothStepVector(y, x, w, count);
        return;
    }
#endif
    tovra::fx::smoothStepPlain(y, x, w, count);
}

inline void smoothThree(int32_t *y, const int32_t *a, const int32_t *b, const int16_t *wa,
                        const int16_t *wb, int32_t count) noexcept {
#if defined(ANR_SIMD_ANY)
    if (sameOrDisjoint(y, a, count) && sameOrDisjoint(y, b, count)) {
        tovra::fx::smoothThreeVector(y, a, b, wa, wb, count);
        return;
    }
#endif
    tovra::fx::smoothThreePlain(y, a, b, wa, wb, count);
}

}  // namespace

extern "C" {

// The 32-bit counts return early for counts of zero or less, so that count - 1
// is never formed from the most negative count.
void Tovra_ipcANR_vecSmoothByFrm(int32_t *y, const int32_t *x, const int16_t *w, int32_t count) {
    if (count <= 0) return;
    smoothStep(y, x, w, count);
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
    smoothThree(y, a, b, wa, wb, count);
}

void Tovra_ipcANR_SmoothMagSpec(const int32_t *input, int32_t count, int32_t *output) {
    threeTap<int32_t, threeTap32>(input, count, output);
}

void Tovra_ipcANR_SmoothMagSpecNormal(const int16_t *input, int32_t count, int16_t *output) {
    threeTap<int16_t, threeTap16>(input, count, output);
}

}  // extern "C"
