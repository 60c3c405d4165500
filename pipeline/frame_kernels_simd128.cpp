// SPDX-License-Identifier: BSD-3-Clause
// SIMD128 versions of the analysis-synthesis kernels (WebAssembly built with
// -msimd128): the lane operations for the loops of frame_kernels_lanes.h.
// SIMD128 has the 16 x 16 -> 32-bit extended multiplies, the saturating
// narrowing and the saturating 16-bit sum, but no saturating 32-bit
// operations and no de-interleaving loads: the products wrap and are fixed
// up as on SSE2, the peak is the OR of wrapping magnitudes, real parts are
// picked out by shuffles. Lane shifts take their count modulo 32, so right
// shifts are clamped to 31.
#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_WASM)

#include "pipeline/frame_kernels_lanes.h"

using tovra::simd::orAcross32;
using tovra::simd::shrClamped32;

namespace tovra::pipeline {

namespace {

struct Simd128Lanes {
    using I32 = v128_t;
    using I16 = v128_t;
    using P = v128_t;
    static constexpr int32_t kLanes = 4;
    static constexpr int32_t kPeakRegisters = 4;
    static constexpr bool kPeakSingles = false;
    static constexpr int32_t kRealsStep = 2;
    static constexpr bool kPeakIsMaximum = false;
    static constexpr bool kProductsSaturate = false;
    static constexpr int32_t kInterleaveStep = 8;

    TOVRA_LANES_INLINE static v128_t load32(const int32_t *p) noexcept { return wasm_v128_load(p); }
    TOVRA_LANES_INLINE static v128_t load16(const int16_t *p) noexcept { return wasm_v128_load(p); }
    TOVRA_LANES_INLINE static void store32(int32_t *p, v128_t v) noexcept { wasm_v128_store(p, v); }
    TOVRA_LANES_INLINE static void store16(int16_t *p, v128_t v) noexcept { wasm_v128_store(p, v); }
    static constexpr int kGroup = 1;
    TOVRA_LANES_INLINE static void loadGroup(const int32_t *p, v128_t (&v)[1]) noexcept { v[0] = load32(p); }
    TOVRA_LANES_INLINE static void storeGroup(int32_t *p, const v128_t (&v)[1]) noexcept { store32(p, v[0]); }

    // The peak as the OR of wrapping magnitudes.
    TOVRA_LANES_INLINE static v128_t peakZero() noexcept { return wasm_i32x4_const_splat(0); }
    TOVRA_LANES_INLINE static v128_t magnitude(v128_t v) noexcept { return wasm_i32x4_abs(v); }
    TOVRA_LANES_INLINE static v128_t peakJoin(v128_t a, v128_t b) noexcept { return wasm_v128_or(a, b); }
    TOVRA_LANES_INLINE static uint32_t peakBits(v128_t acc) noexcept { return orAcross32(acc); }

    template <class F>
    TOVRA_LANES_INLINE static void withScale(int32_t s, F &&f) noexcept {
        if (s >= 0) {
            const uint32_t c = static_cast<uint32_t>(s);
            f([c](v128_t v) TOVRA_LANES_INLINE_LAMBDA { return wasm_i32x4_shl(v, c); });
        } else {
            const int32_t c = -s;
            f([c](v128_t v) TOVRA_LANES_INLINE_LAMBDA { return shrClamped32(v, c); });
        }
    }

    TOVRA_LANES_INLINE static v128_t reals(const int32_t *p) noexcept {
        return wasm_i32x4_shuffle(load32(p), load32(p + 4), 0, 2, 4, 6);
    }

    // The imaginary lanes are put back from the loaded value.
    template <class F>
    TOVRA_LANES_INLINE static void mapReals(int32_t *p, F &&shift) noexcept {
        const v128_t even = wasm_i32x4_const(-1, 0, -1, 0);
        const v128_t v = load32(p);
        store32(p, wasm_v128_bitselect(shift(v), v, even));
    }

    using Pad = v128_t;
    TOVRA_LANES_INLINE static v128_t zeroPad() noexcept { return wasm_i32x4_const_splat(0); }
    TOVRA_LANES_INLINE static void storeWithZeros(int32_t *o, v128_t v, v128_t zero) noexcept {
        store32(o, wasm_i32x4_shuffle(v, zero, 0, 4, 1, 5));
        store32(o + 4, wasm_i32x4_shuffle(v, zero, 2, 6, 3, 7));
    }

    // The exact products doubled: 2 * s * w wraps to -2^31 only for
    // -32768 * -32768.
    TOVRA_LANES_INLINE static void products(v128_t s, v128_t w, v128_t &lo, v128_t &hi) noexcept {
        lo = wasm_i32x4_shl(wasm_i32x4_extmul_low_i16x8(s, w), 1);
        hi = wasm_i32x4_shl(wasm_i32x4_extmul_high_i16x8(s, w), 1);
    }
    // The wrapped one put back to 2^31 - 1, the saturation of the plain product.
    TOVRA_LANES_INLINE static void saturatedProducts(v128_t s, v128_t w, v128_t &lo, v128_t &hi) noexcept {
        const v128_t min32 = wasm_i32x4_const_splat(fx::kMin32);
        products(s, w, lo, hi);
        lo = wasm_v128_xor(lo, wasm_i32x4_eq(lo, min32));
        hi = wasm_v128_xor(hi, wasm_i32x4_eq(hi, min32));
    }

    // Exact 32-bit products, summed and shifted modulo 2^32 like the plain sum.
    struct Fir {
        v128_t b0, b1, b2;
    };
    TOVRA_LANES_INLINE static Fir firTaps(const int16_t *b) noexcept {
        return {wasm_i16x8_splat(b[0]), wasm_i16x8_splat(b[1]), wasm_i16x8_splat(b[2])};
    }
    TOVRA_LANES_INLINE static void firBlock(const Fir &t, const int16_t *x0, const int16_t *x1,
                                            const int16_t *x2, int32_t *o) noexcept {
        const v128_t v0 = load16(x0), v1 = load16(x1), v2 = load16(x2);
        const v128_t lo = wasm_i32x4_add(wasm_i32x4_add(wasm_i32x4_extmul_low_i16x8(v0, t.b0),
                                                        wasm_i32x4_extmul_low_i16x8(v1, t.b1)),
                                         wasm_i32x4_extmul_low_i16x8(v2, t.b2));
        const v128_t hi = wasm_i32x4_add(wasm_i32x4_add(wasm_i32x4_extmul_high_i16x8(v0, t.b0),
                                                        wasm_i32x4_extmul_high_i16x8(v1, t.b1)),
                                         wasm_i32x4_extmul_high_i16x8(v2, t.b2));
        store32(o, wasm_i32x4_shl(lo, 4));
        store32(o + 4, wasm_i32x4_shl(hi, 4));
    }

    // floor((floor(y / 2^14) + 1) / 2) = floor((y + 2^14) / 2^15) without
    // the 32-bit overflow of y + 2^14; the narrowing saturates to int16.
    // This is the doubled and rounded value: clamping 2y and 2y + 2^15 to
    // int32 first lands outside int16 on the same side, or at -2^31 + 2^15,
    // which rounds to -32768 as well.
    TOVRA_LANES_INLINE static v128_t roundDoubled(v128_t a, v128_t b) noexcept {
        const v128_t one = wasm_i32x4_const_splat(1);
        return wasm_i16x8_narrow_i32x4(wasm_i32x4_shr(wasm_i32x4_add(wasm_i32x4_shr(a, 14), one), 1),
                                       wasm_i32x4_shr(wasm_i32x4_add(wasm_i32x4_shr(b, 14), one), 1));
    }

    template <class F>
    TOVRA_LANES_INLINE static void withDenormalise(int16_t e, F &&f) noexcept {
        if (e >= 0) {
            // Flooring right shift, then saturation to 16 bits by the narrowing.
            const int32_t c = e;
            f([c](const int32_t *p) TOVRA_LANES_INLINE_LAMBDA {
                return wasm_i16x8_narrow_i32x4(shrClamped32(reals(p), c), shrClamped32(reals(p + 8), c));
            });
        } else {
            // sat16(x * 2^n) = sat16(sat16(x) * 2^min(n, 16)): a value outside
            // int16 stays outside with its sign, and any non-zero value
            // shifted by 16 is outside. sat16(x) * 2^16 still fits in 32 bits.
            const uint32_t c = static_cast<uint32_t>(-static_cast<int32_t>(e) < 16 ? -static_cast<int32_t>(e) : 16);
            f([c](const int32_t *p) TOVRA_LANES_INLINE_LAMBDA {
                const v128_t v = wasm_i16x8_narrow_i32x4(reals(p), reals(p + 8));
                return wasm_i16x8_narrow_i32x4(wasm_i32x4_shl(wasm_i32x4_extend_low_i16x8(v), c),
                                               wasm_i32x4_shl(wasm_i32x4_extend_high_i16x8(v), c));
            });
        }
    }

    // The full 32-bit products shifted by 15, their low 16 bits kept: the
    // plain truncation (i16x8.q15mulr_sat rounds, and saturates
    // -32768 * -32768).
    TOVRA_LANES_INLINE static v128_t windowed(v128_t a, v128_t w) noexcept {
        return wasm_i16x8_shuffle(wasm_i32x4_shr(wasm_i32x4_extmul_low_i16x8(a, w), 15),
                                  wasm_i32x4_shr(wasm_i32x4_extmul_high_i16x8(a, w), 15), 0, 2, 4, 6, 8, 10,
                                  12, 14);
    }

    TOVRA_LANES_INLINE static v128_t addSat16(v128_t a, v128_t b) noexcept { return wasm_i16x8_add_sat(a, b); }
};

using Lanes = FrameLanes<Simd128Lanes>;

}  // namespace

TOVRA_FRAME_KERNELS(TOVRA_LANES_DEFINE_SIMD128)

}  // namespace tovra::pipeline

#endif  // ANR_SIMD_WASM
