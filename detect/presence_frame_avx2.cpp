// SPDX-License-Identifier: BSD-3-Clause
// AVX2 version of the sub-band presence detector's bounded usual frame
// (x86), eight bands per step (the bands past the last multiple of eight
// take the plain loop): compiled for AVX2 and taken at load time on
// processors that have it (detect/detect_dispatch.cpp). The drift of each
// lane comes from its band's group (s >> 4 below band 16, s >> 2 below 20,
// s from there on). The Q16 and Q15 products take the signed 32 x 32 -> 64
// multiply of the even and the odd lanes, keeping the low 32 bits of the
// shifted product as mulShr32 does. Bands whose presence is graded (neither
// 0 nor full) divide one at a time. Same results as the plain loop.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)
#include <immintrin.h>

#include <cstdint>

#include "detect/detect_kernels.h"
#include "detect/presence_frame.h"
#include "fixedpoint/basic_ops.h"

namespace tovra::detect {
namespace {

// mulShr32(x, c, kShift) per lane, for a constant c.
template <int kShift>
[[nodiscard]] inline __m256i mulShrAvx2(__m256i x, __m256i c) noexcept {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x, c), kShift);
    const __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), c), 32 - kShift);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

inline __m256i load(const int32_t *p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
inline void store(int32_t *p, __m256i v) noexcept { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

}  // namespace

void usualFrameBoundedAvx2(const PresenceRows &r, const int32_t *magnitude, const int32_t *f, int32_t n,
                           int32_t s) noexcept {
    const __m256i time = _mm256_set1_epi32(kTimeWeightQ16);
    const __m256i smoothedThr = _mm256_set1_epi32(kSmoothedThrQ15);
    const __m256i instantThr = _mm256_set1_epi32(kInstantThrQ15);
    const __m256i two = _mm256_set1_epi32(2);
    __m256i band = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        // Shift 4 below band 16, 2 below 20, else 0.
        const __m256i shift = _mm256_add_epi32(_mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(16), band), two),
                                               _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(20), band), two));
        const __m256i drift = _mm256_srav_epi32(_mm256_set1_epi32(s), shift);
        const __m256i fv = load(f + k);
        const __m256i v = _mm256_add_epi32(fv, mulShrAvx2<16>(_mm256_sub_epi32(load(r.smoothed + k), fv), time));
        store(r.smoothed + k, v);
        store(r.windowMin + k, _mm256_min_epi32(load(r.windowMin + k), v));
        const __m256i F = _mm256_add_epi32(_mm256_min_epi32(v, load(r.floor + k)), drift);
        store(r.floor + k, F);
        const __m256i a = _mm256_sub_epi32(v, F);
        const __m256i b = _mm256_sub_epi32(load(magnitude + k), F);
        // Not full: a below ~0.28 F and b below ~0.5 F.
        const __m256i notFull = _mm256_and_si256(_mm256_cmpgt_epi32(mulShrAvx2<15>(F, smoothedThr), a),
                                                 _mm256_cmpgt_epi32(mulShrAvx2<15>(F, instantThr), b));
        const __m256i full = _mm256_andnot_si256(notFull, _mm256_set1_epi32(fx::kMax16));
        // 0 or 32767: the pack is exact.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(r.presence + k),
                         _mm_packs_epi32(_mm256_castsi256_si128(full), _mm256_extracti128_si256(full, 1)));
        // Neither full nor b <= 0: graded.
        const __m256i graded = _mm256_and_si256(_mm256_cmpgt_epi32(b, _mm256_setzero_si256()), notFull);
        auto bits = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(graded)));
        if (bits != 0) {
            alignas(32) int32_t bs[8];
            alignas(32) int32_t Fs[8];
            _mm256_store_si256(reinterpret_cast<__m256i *>(bs), b);
            _mm256_store_si256(reinterpret_cast<__m256i *>(Fs), F);
            for (; bits != 0; bits &= bits - 1) {
                const int lane = __builtin_ctz(bits);
                r.presence[k + lane] = gradedPresence(bs[lane], Fs[lane]);
            }
        }
        band = _mm256_add_epi32(band, _mm256_set1_epi32(8));
    }
    for (; k < n; ++k) usualBandBounded(r, magnitude, f, k, s);
}

}  // namespace tovra::detect
#endif
