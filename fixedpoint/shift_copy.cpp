// Exported 32-bit shifts, vector copies and fills, and the minimum of an
// int32 array: thin C entry points over the arithmetic in basic_ops.h. The
// fills and the minimum have vector versions beside their plain loops.
#include <cstring>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/simd.h"
#include "pipeline/array_kernels.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

static_assert(lShl(1073741823, 1) == 2147483646);
static_assert(lShl(1073741824, 1) == kMax32);
static_assert(lShl(-1073741825, 1) == kMin32);
static_assert(lShl(1, 31) == kMax32 && lShl(-1, 31) == kMin32 && lShl(0, 32767) == 0);
static_assert(lShr(-3, 1) == -2 && lShr(-5, 40) == -1 && lShl(-5, -31) == -1);
static_assert(lShr(1073741824, -1) == kMax32);

namespace tovra::fx {

void setInt16Plain(int16_t *dst, int32_t count, int16_t value) noexcept {
    for (int32_t i = 0; i < count; ++i) dst[i] = value;
}

void setInt32Plain(int32_t *dst, int32_t count, int32_t value) noexcept {
    for (int32_t i = 0; i < count; ++i) dst[i] = value;
}

int32_t minInt32Plain(const int32_t *x, int32_t count) noexcept {
    int32_t m = x[0];
    for (int32_t i = 0; i < count; ++i) m = x[i] < m ? x[i] : m;
    return m;
}

#if defined(ANR_SIMD_NEON)

void setInt16Vector(int16_t *dst, int32_t count, int16_t value) noexcept {
    const int16x8_t v = vdupq_n_s16(value);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        vst1q_s16(dst + i, v);
        vst1q_s16(dst + i + 8, v);
    }
    for (; i < count; ++i) dst[i] = value;
}

void setInt32Vector(int32_t *dst, int32_t count, int32_t value) noexcept {
    const int32x4_t v = vdupq_n_s32(value);
    int32_t i = 0;
    // Thirty-two values per turn (four register pairs), then eight.
    for (; i + 32 <= count; i += 32) {
#pragma GCC unroll 8
        for (int32_t j = 0; j < 32; j += 4) vst1q_s32(dst + i + j, v);
    }
    for (; i + 8 <= count; i += 8) {
        vst1q_s32(dst + i, v);
        vst1q_s32(dst + i + 4, v);
    }
    for (; i < count; ++i) dst[i] = value;
}

int32_t minInt32Vector(const int32_t *x, int32_t count) noexcept {
    int32x4_t m0 = vdupq_n_s32(x[0]), m1 = m0;
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        m0 = vminq_s32(m0, vld1q_s32(x + i));
        m1 = vminq_s32(m1, vld1q_s32(x + i + 4));
    }
    int32_t m = vminvq_s32(vminq_s32(m0, m1));
    for (; i < count; ++i) m = x[i] < m ? x[i] : m;
    return m;
}

#elif defined(ANR_SIMD_SSE2)

void setInt16Vector(int16_t *dst, int32_t count, int16_t value) noexcept {
    const __m128i v = _mm_set1_epi16(value);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), v);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i + 8), v);
    }
    for (; i < count; ++i) dst[i] = value;
}

void setInt32Vector(int32_t *dst, int32_t count, int32_t value) noexcept {
    const __m128i v = _mm_set1_epi32(value);
    int32_t i = 0;
    // Thirty-two values per turn, then eight.
    for (; i + 32 <= count; i += 32) {
#pragma GCC unroll 8
        for (int32_t j = 0; j < 32; j += 4) _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i + j), v);
    }
    for (; i + 8 <= count; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), v);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i + 4), v);
    }
    for (; i < count; ++i) dst[i] = value;
}

int32_t minInt32Vector(const int32_t *x, int32_t count) noexcept {
    __m128i m0 = _mm_set1_epi32(x[0]), m1 = m0;
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        m0 = simd::min32(m0, _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i)));
        m1 = simd::min32(m1, _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i + 4)));
    }
    __m128i m = simd::min32(m0, m1);
    m = simd::min32(m, _mm_shuffle_epi32(m, 0x4E));
    m = simd::min32(m, _mm_shuffle_epi32(m, 0xB1));
    int32_t r = _mm_cvtsi128_si32(m);
    for (; i < count; ++i) r = x[i] < r ? x[i] : r;
    return r;
}

#endif

}  // namespace tovra::fx

extern "C" {

int32_t ipcanr_L_shl(int32_t x, int16_t n) { return lShl(x, n); }

int32_t ipcanr_L_shr(int32_t x, int16_t n) { return lShr(x, n); }

// Copies are defined for non-overlapping areas only, so memcpy serves; it
// moves 16-byte blocks with vector loads and stores on both targets.
void Tovra_ipcANR_Vec_Copy_Int16(int16_t *dst, const int16_t *src, int32_t count) {
    if (count > 0) std::memcpy(dst, src, static_cast<size_t>(count) * sizeof(int16_t));
}

void Tovra_ipcANR_Vec_Copy_Int32(int32_t *dst, const int32_t *src, int32_t count) {
    if (count > 0) std::memcpy(dst, src, static_cast<size_t>(count) * sizeof(int32_t));
}

void Tovra_ipcANR_Vec_Set_Int16(int16_t *dst, int32_t count, int16_t value) {
    setInt16(dst, count, value);
}

void Tovra_ipcANR_Vec_Set_Int32(int32_t *dst, int32_t count, int32_t value) {
    setInt32(dst, count, value);
}

void Tovra_ipcANR_vecMinInt32(const int32_t *x, int32_t count, int32_t *minOut) {
    *minOut = minInt32(x, count);
}

}  // extern "C"
