// Vector body of ShiftedDivisor over many numerators: four per step where
// every one of them takes the short path, the step's numerators one at a
// time otherwise. The short path's shift and left shift are the same for
// every lane, so both ISAs shift all lanes by one count: the product of a
// numerator below 2^30 and the reciprocal below 2^31 is formed exactly by
// the unsigned 32 x 32 -> 64 multiply, shifted and narrowed to its low 32
// bits (below 2^30 after the shift), compared with the saturation bound as
// unsigned, and shifted left. On processors with AVX2 the SSE2 form gives
// way, at load time, to an eight-lane one (shifted_divide_avx2.cpp).
#include <cstdint>

#include "detect/shifted_divide.h"
#include "fixedpoint/basic_ops.h"
#include "fixedpoint/cpu_features.h"
#include "fixedpoint/simd.h"

namespace tovra::detect {
namespace {

#if defined(ANR_SIMD_NEON)

void shiftedDivideNeon(const ShiftedDivisor &d, const int32_t *x, int32_t *out, int32_t count) noexcept {
    const ShiftedDivisor::ShortPath p = d.shortPath();
    const uint32x4_t limit = vdupq_n_u32(p.limit);
    const uint32x2_t r = vdup_n_u32(static_cast<uint32_t>(p.reciprocal));
    // USHL takes its count from the low byte: clamped to 64, which gives 0.
    const int64x2_t down = vdupq_n_s64(-static_cast<int64_t>(p.shift < 64 ? p.shift : 64));
    const uint32x4_t saturateFrom = vdupq_n_u32(p.saturateFrom);
    const int32x4_t up = vdupq_n_s32(p.leftShift);
    int32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const uint32x4_t n = vreinterpretq_u32_s32(vld1q_s32(x + k));
        if (vminvq_u32(vcltq_u32(n, limit)) == 0) {
            for (int32_t i = k; i < k + 4; ++i) out[i] = d(x[i]);
            continue;
        }
        const uint64x2_t lo = vshlq_u64(vmull_u32(vget_low_u32(n), r), down);
        const uint64x2_t hi = vshlq_u64(vmull_high_u32(n, vcombine_u32(r, r)), down);
        const uint32x4_t v = vcombine_u32(vmovn_u64(lo), vmovn_u64(hi));
        const uint32x4_t shifted = vshlq_u32(v, up);
        const uint32x4_t q = vbslq_u32(vcgeq_u32(v, saturateFrom), vdupq_n_u32(fx::kMax32), shifted);
        vst1q_s32(out + k, vreinterpretq_s32_u32(q));
    }
    for (; k < count; ++k) out[k] = d(x[k]);
}

#elif defined(ANR_SIMD_SSE2)

}  // namespace

void shiftedDivideSse2(const ShiftedDivisor &d, const int32_t *x, int32_t *out, int32_t count) noexcept {
    const ShiftedDivisor::ShortPath p = d.shortPath();
    // Unsigned compares as signed ones with the top bit flipped.
    const __m128i flip = _mm_set1_epi32(static_cast<int32_t>(0x80000000u));
    const __m128i limit = _mm_xor_si128(_mm_set1_epi32(static_cast<int32_t>(p.limit)), flip);
    const __m128i r = _mm_set1_epi32(p.reciprocal);
    // Counts of 64 or more give 0, as the shift >= 63 of the scalar path.
    const __m128i down = _mm_cvtsi32_si128(p.shift);
    const __m128i saturateFrom = _mm_xor_si128(_mm_set1_epi32(static_cast<int32_t>(p.saturateFrom)), flip);
    const __m128i up = _mm_cvtsi32_si128(p.leftShift);
    int32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + k));
        if (_mm_movemask_epi8(_mm_cmplt_epi32(_mm_xor_si128(n, flip), limit)) != 0xFFFF) {
            for (int32_t i = k; i < k + 4; ++i) out[i] = d(x[i]);
            continue;
        }
        const __m128i even = _mm_srl_epi64(_mm_mul_epu32(n, r), down);
        const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(n, 32), r), down);
        const __m128i v = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
        const __m128i inRange = _mm_cmplt_epi32(_mm_xor_si128(v, flip), saturateFrom);  // no saturation
        const __m128i q = _mm_or_si128(_mm_and_si128(inRange, _mm_sll_epi32(v, up)),
                                       _mm_andnot_si128(inRange, _mm_set1_epi32(fx::kMax32)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), q);
    }
    for (; k < count; ++k) out[k] = d(x[k]);
}

}  // namespace tovra::detect

// The version for this processor, chosen once by the dynamic linker.
extern "C" {
TOVRA_X86_RESOLVER auto tovra_resolve_detect_shifted_divide() -> decltype(&tovra::detect::shiftedDivideSse2) {
    return tovra::cpu::hasAvx2() ? tovra::detect::shiftedDivideAvx2 : tovra::detect::shiftedDivideSse2;
}
}

namespace tovra::detect {

void shiftedDivideVector(const ShiftedDivisor &d, const int32_t *x, int32_t *out, int32_t count) noexcept
    __attribute__((ifunc("tovra_resolve_detect_shifted_divide")));

#endif

#if !defined(ANR_SIMD_SSE2)

}  // namespace

void shiftedDivideVector(const ShiftedDivisor &d, const int32_t *x, int32_t *out, int32_t count) noexcept {
#if defined(ANR_SIMD_NEON)
    shiftedDivideNeon(d, x, out, count);
#else
    shiftedDividePlain(d, x, out, count);
#endif
}

#endif

}  // namespace tovra::detect
