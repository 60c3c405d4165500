// SPDX-License-Identifier: BSD-3-Clause
// SIMD128 version of the transform (WebAssembly built with -msimd128, called
// directly: a module has no load-time choice). SIMD128 has no rounded Q31
// product: i64x2 extended multiplies form the exact 64-bit products of the
// low and the high lane pairs, each gets + 2^30 and the arithmetic shift by
// 31, and the low halves are picked out, giving (a * w + 2^30) >> 31 in
// every lane. Lane shifts take their count modulo 32; the plan's counts are
// all below that.
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>

#include "fft_vector.h"

namespace vesk::fft {
namespace {

struct Simd128Ops {
    // What the runtimes map the module's vectors onto (x86-64's 16 XMM
    // registers; aarch64 has 32).
    static constexpr int32_t kRegisters = 16;
    static constexpr int32_t kLanes = 4;
    using R = v128_t;
    using Tw = v128_t;
    struct Count {
        uint32_t n;      // shift count
        uint32_t nLess;  // n - 1, for the rounding bit
        v128_t half;     // 2^(n-1), the rounding term
    };

    VESK_INLINE static R zero() { return wasm_i32x4_const_splat(0); }
    VESK_INLINE static R load(const int32_t* p) { return wasm_v128_load(p); }
    VESK_INLINE static void store(int32_t* p, R v) { wasm_v128_store(p, v); }
    VESK_INLINE static void load4(const int32_t* p, R& a, R& b, R& c, R& d) {
        a = load(p);
        b = load(p + 4);
        c = load(p + 8);
        d = load(p + 12);
    }
    VESK_INLINE static R add(R a, R b) { return wasm_i32x4_add(a, b); }
    VESK_INLINE static R sub(R a, R b) { return wasm_i32x4_sub(a, b); }
    VESK_INLINE static R mul(R a, Tw w) {
        const v128_t round = wasm_i64x2_const_splat(int64_t{1} << 30);
        const v128_t lo = wasm_i64x2_shr(wasm_i64x2_add(wasm_i64x2_extmul_low_i32x4(a, w), round), 31);
        const v128_t hi = wasm_i64x2_shr(wasm_i64x2_add(wasm_i64x2_extmul_high_i32x4(a, w), round), 31);
        return wasm_i32x4_shuffle(lo, hi, 0, 2, 4, 6);
    }
    VESK_INLINE static Tw loadTw(const int32_t* p) { return load(p); }
    VESK_INLINE static Tw loadDupTw(const int32_t* p) { return wasm_v128_load32_splat(p); }
    VESK_INLINE static Tw dupTw(int32_t w) { return wasm_i32x4_splat(w); }
    // floor((a + b) / 2) = (a >> 1) + (b >> 1) + (a & b & 1);
    // floor((a - b) / 2) = (a >> 1) - (b >> 1) - (~a & b & 1).
    // a + b = (a ^ b) + 2 (a & b) and a - b = (a ^ b) - 2 (~a & b), exactly:
    // half of either is (a ^ b) >> 1 plus or minus the carry term, with no
    // sum that can overflow; the shift is shared by hadd(a, b) and hsub(b, a).
    VESK_INLINE static R hadd(R a, R b) {
        return wasm_i32x4_add(wasm_i32x4_shr(wasm_v128_xor(a, b), 1), wasm_v128_and(a, b));
    }
    VESK_INLINE static R hsub(R a, R b) {
        return wasm_i32x4_sub(wasm_i32x4_shr(wasm_v128_xor(a, b), 1), wasm_v128_andnot(b, a));
    }
    VESK_INLINE static R reverse(R v) { return wasm_i32x4_shuffle(v, v, 3, 2, 1, 0); }
    VESK_INLINE static R conjReversed(R v) {
        return wasm_i32x4_mul(wasm_i32x4_shuffle(v, v, 2, 3, 0, 1), wasm_i32x4_make(1, -1, 1, -1));
    }
    VESK_INLINE static Count makeCount(int32_t n) {
        return {static_cast<uint32_t>(n), static_cast<uint32_t>(n > 0 ? n - 1 : 0),
                wasm_i32x4_splat(n > 0 ? 1 << (n - 1) : 0)};
    }
    VESK_INLINE static R shiftLeft(R v, Count n) { return wasm_i32x4_shl(v, n.n); }
    // (v + 2^(n-1)) >> n, for values the plan keeps well inside int32.
    VESK_INLINE static R shiftRight(R v, Count n) { return wasm_i32x4_shr(wasm_i32x4_add(v, n.half), n.n); }
    // (v >> n) + bit n-1 of v: the same rounding without forming v + 2^(n-1).
    VESK_INLINE static R shiftRightAny(R v, Count n) {
        return wasm_i32x4_add(wasm_i32x4_shr(v, n.n),
                              wasm_v128_and(wasm_i32x4_shr(v, n.nLess), wasm_i32x4_const_splat(1)));
    }
    VESK_INLINE static R absWrap(R v) { return wasm_i32x4_abs(v); }
    VESK_INLINE static R bitOr(R a, R b) { return wasm_v128_or(a, b); }
    VESK_INLINE static InputSummary orPairs(R v) {
        v = wasm_v128_or(v, wasm_i32x4_shuffle(v, v, 2, 3, 0, 1));
        return {static_cast<uint32_t>(wasm_i32x4_extract_lane(v, 0)),
                static_cast<uint32_t>(wasm_i32x4_extract_lane(v, 1))};
    }
    VESK_INLINE static void load2(const int32_t* p, R& re, R& im) {
        const v128_t a = load(p), b = load(p + 4);
        re = wasm_i32x4_shuffle(a, b, 0, 2, 4, 6);
        im = wasm_i32x4_shuffle(a, b, 1, 3, 5, 7);
    }
    VESK_INLINE static void store2(int32_t* p, R re, R im) {
        store(p, wasm_i32x4_shuffle(re, im, 0, 4, 1, 5));
        store(p + 4, wasm_i32x4_shuffle(re, im, 2, 6, 3, 7));
    }
    VESK_INLINE static void loadEven(const int32_t* p, R& re, R& im) {
        const v128_t t0 = wasm_i32x4_shuffle(load(p), load(p + 4), 0, 2, 4, 6);       // p0 p2 p4 p6
        const v128_t t1 = wasm_i32x4_shuffle(load(p + 8), load(p + 12), 0, 2, 4, 6);  // p8 p10 p12 p14
        re = wasm_i32x4_shuffle(t0, t1, 0, 2, 4, 6);
        im = wasm_i32x4_shuffle(t0, t1, 1, 3, 5, 7);
    }
    // out[8j + r] = y_r[j]: the 4x4 transposes of y0..y3 and y4..y7 give the
    // two halves of each group of eight.
    VESK_INLINE static void storeTransposed8(int32_t* p, R y0, R y1, R y2, R y3, R y4, R y5, R y6, R y7) {
        const auto half = [](int32_t* out, R a, R b, R c, R d) {
            const v128_t t0 = wasm_i32x4_shuffle(a, b, 0, 4, 1, 5), t1 = wasm_i32x4_shuffle(c, d, 0, 4, 1, 5);
            const v128_t t2 = wasm_i32x4_shuffle(a, b, 2, 6, 3, 7), t3 = wasm_i32x4_shuffle(c, d, 2, 6, 3, 7);
            store(out, wasm_i32x4_shuffle(t0, t1, 0, 1, 4, 5));
            store(out + 8, wasm_i32x4_shuffle(t0, t1, 2, 3, 6, 7));
            store(out + 16, wasm_i32x4_shuffle(t2, t3, 0, 1, 4, 5));
            store(out + 24, wasm_i32x4_shuffle(t2, t3, 2, 3, 6, 7));
        };
        half(p, y0, y1, y2, y3);
        half(p + 4, y4, y5, y6, y7);
    }
};

}  // namespace

InputSummary summariseSimd128(const int32_t* src, int32_t n) noexcept {
    return VectorFft<Simd128Ops>::summarise(src, n);
}

void runSimd128(const Plan& plan, const int32_t* src, int32_t* dst, int32_t* work) noexcept {
    VectorFft<Simd128Ops>::run(plan, src, dst, work);
}

}  // namespace vesk::fft
#endif
