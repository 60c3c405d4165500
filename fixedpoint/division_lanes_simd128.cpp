// SPDX-License-Identifier: BSD-3-Clause
// SIMD128 version of the divisions (fixedpoint/fixedpoint_kernels.h;
// WebAssembly with -msimd128): everything up to the final shift four lanes
// at a time, the final shift per lane, having no per-lane variable shifts.
// SIMD128 has no count of leading bits either: the counts come from float
// exponents and the normalising shifts from products by powers of two built
// as floats, as on SSE2; the 32 x 32 -> 64-bit products from i64x2
// extended multiplies.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_WASM)

#include <cstddef>

#include "fixedpoint/division.h"
#include "fixedpoint/fixedpoint_kernels.h"

namespace tovra::fx {

namespace {

// Leading sign count per lane, 0..31 (31 for 0 and -1), from a float
// exponent. v = x ^ (x >> 31) >= 0 has the count plus one leading zero.
// Clearing each bit that has a set bit just above it keeps v's leading bit
// and leaves no two adjacent ones, so the conversion cannot round up to the
// next power of two: the exponent field is floor(log2 v) + 127, and the
// count is 157 minus it. v = 0 gives the field 0, clamped to 31.
[[nodiscard]] inline v128_t leadingSigns(v128_t x) noexcept {
    const v128_t v = wasm_v128_xor(x, wasm_i32x4_shr(x, 31));
    const v128_t sparse = wasm_v128_andnot(v, wasm_u32x4_shr(v, 1));
    const v128_t field = wasm_u32x4_shr(wasm_f32x4_convert_i32x4(sparse), 23);
    return wasm_i32x4_min(wasm_i32x4_sub(wasm_i32x4_const_splat(157), field), wasm_i32x4_const_splat(31));
}

// 2^k per lane for k in 0..31, built as a float; the unsigned conversion
// gives 2^31 too (0x80000000, 2^31 modulo 2^32 read as signed).
[[nodiscard]] inline v128_t pow2(v128_t k) noexcept {
    return wasm_u32x4_trunc_sat_f32x4(wasm_i32x4_shl(wasm_i32x4_add(k, wasm_i32x4_const_splat(127)), 23));
}

// low32((a * b) >> S) for a, b in [0, 2^31), 0 < S <= 32.
template <uint32_t S>
[[nodiscard]] inline v128_t mulShrLow(v128_t a, v128_t b) noexcept {
    return wasm_i32x4_shuffle(wasm_u64x2_shr(wasm_u64x2_extmul_low_u32x4(a, b), S),
                              wasm_u64x2_shr(wasm_u64x2_extmul_high_u32x4(a, b), S), 0, 2, 4, 6);
}

// Four signed quotients before the final shift, and their counts
// e = q - 30 - (b - 1) + a (as int32; the caller takes the low 16 bits).
inline void quotient4(v128_t num, v128_t den, v128_t qm29, v128_t &R, v128_t &e) noexcept {
    const v128_t a = leadingSigns(den);
    // |den * 2^a| with |-2^31| clamped to 2^31 - 1 (the only value with the
    // top bit set after the wrapping negation); 0 for den = 0.
    v128_t D = wasm_i32x4_abs(wasm_i32x4_mul(den, pow2(a)));
    D = wasm_i32x4_sub(D, wasm_u32x4_shr(D, 31));

    const v128_t idx = wasm_v128_and(wasm_u32x4_shr(D, 23), wasm_i32x4_const_splat(127));
    const auto inv = [](int32_t i) { return kInvQ30[static_cast<size_t>(i)]; };
    const v128_t r0 = wasm_i32x4_make(inv(wasm_i32x4_extract_lane(idx, 0)), inv(wasm_i32x4_extract_lane(idx, 1)),
                                      inv(wasm_i32x4_extract_lane(idx, 2)), inv(wasm_i32x4_extract_lane(idx, 3)));

    // The refinements as in detail::reciprocalQ31: (t r) >> 38 and >> 37
    // are the high words of the signed products shifted on (nested floors);
    // r2 reaches 2^31 only at the bottom of the range, which wraps to -2^31
    // and is pulled back to 2^31 - 1 (no other r2 has the top bit set).
    const v128_t t0 = mulShrLow<23>(D, r0);
    const v128_t r1 = wasm_i32x4_sub(r0, wasm_i32x4_shr(simd::mulHigh32(t0, r0), 6));
    const v128_t t1 = mulShrLow<24>(D, r1);
    v128_t r2 = wasm_i32x4_sub(r1, wasm_i32x4_shr(simd::mulHigh32(t1, r1), 5));
    r2 = wasm_i32x4_sub(r2, wasm_u32x4_shr(r2, 31));

    // N = |num * 2^(b-1)| <= 2^30, R0 = (N r2) >> 31.
    const v128_t b = leadingSigns(num);
    const v128_t N = wasm_i32x4_abs(wasm_i32x4_shr(wasm_i32x4_mul(num, pow2(b)), 1));
    const v128_t R0 = mulShrLow<31>(N, r2);

    const v128_t neg = wasm_v128_andnot(wasm_i32x4_shr(wasm_v128_xor(num, den), 31),
                                        wasm_i32x4_eq(den, wasm_i32x4_const_splat(0)));
    R = wasm_i32x4_sub(wasm_v128_xor(R0, neg), neg);
    e = wasm_i32x4_add(qm29, wasm_i32x4_sub(a, b));
}

}  // namespace

void divideEachSimd128(const int32_t *num, const int32_t *den, int16_t q, int32_t *out, int32_t n) noexcept {
    const v128_t qm29 = wasm_i32x4_splat(int32_t{q} - 29);
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        v128_t R, e;
        quotient4(wasm_v128_load(num + k), wasm_v128_load(den + k), qm29, R, e);
        alignas(16) int32_t rs[4];
        alignas(16) int32_t es[4];
        wasm_v128_store(rs, R);
        wasm_v128_store(es, e);
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) out[k + i] = Divisor::scaled(rs[i], static_cast<int16_t>(es[i]));
    }
    for (; k < n; ++k) out[k] = divideQ(num[k], den[k], q);
}

}  // namespace tovra::fx

#endif  // ANR_SIMD_WASM
