/* SPDX-License-Identifier: BSD-3-Clause */
// The transform's passes written once over a vector type V (4 or 8 int32
// lanes): included by each instruction set's file, which supplies V. The
// arithmetic per lane is that of fft_plain.cpp, operation for operation.
//
// V provides: kLanes; kRegisters (vector registers of the instruction set); R (a register of lanes); Tw (a twiddle operand);
// load/store (unaligned), load4 (four consecutive registers), add/sub (modulo 2^32), mul (rounded Q31 product
// by a Tw), loadTw/dupTw/loadDupTw (one value loaded into every lane), hadd/hsub (floor of half the sum/difference),
// reverse (lane order), conjReversed (the L/2 interleaved complex values of a
// register in reverse order, each conjugated: imaginary lanes negated modulo
// 2^32 as 0 - x is), shiftLeft/shiftRight/shiftRightAny (by a count
// made with makeCount; shiftRight may assume |v| < 2^31 - 2^(n-1)); load2/store2 (de-/interleave n complex values),
// loadEven (real parts of the even and odd samples of 4 * kLanes values),
// storeTransposed8 (eight registers to 8 * kLanes consecutive values,
// register r to every eighth value from r), absWrap, bitOr, orPairs (the
// OR of the even lanes and of the odd lanes); optionally mulLane<k> (mul by
// lane k of a register), which the middle pass and the radix-8 butterfly's
// W8 products then use.
//
// Every helper is always inlined and every loop over the points of one
// butterfly unrolled, so that a build at -O2 keeps them in registers as
// one at -O3 does.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "fft_kernels.h"
#include "fft_tables.h"
#include "fft_twiddles.h"

#define VESK_INLINE [[gnu::always_inline]] inline
#define VESK_INLINE_LAMBDA __attribute__((always_inline))
// Each pass is a function of its own: inlined into the dispatch below, the
// spill areas of every instantiation would be laid side by side in one frame
// (about 1 KB more on the call's deepest path); called, only one is on the
// stack at a time, for one call per pass.
#define VESK_PASS [[gnu::noinline]]

namespace vesk::fft {

// kRight is for values the plan bounds by 2^30.5 (every pass after the
// first); the first pass reads the caller's input, which may be anything.
enum class Shift { kNone, kLeft, kRight, kRightAny };
enum class Input { kSplit, kInterleaved, kRealEven };
enum class Output { kSplit, kInterleaved };

template <class V>
struct VectorFft {
    using R = typename V::R;
    using Tw = typename V::Tw;
    using Count = typename V::Count;
    static constexpr int32_t L = V::kLanes;

    struct Cx {
        R re;
        R im;
    };
    struct Split {
        int32_t* p;
        int32_t n;
    };

    VESK_INLINE static Cx add(Cx a, Cx b) { return {V::add(a.re, b.re), V::add(a.im, b.im)}; }
    VESK_INLINE static Cx sub(Cx a, Cx b) { return {V::sub(a.re, b.re), V::sub(a.im, b.im)}; }

    template <bool kInverse>
    VESK_INLINE static Cx twiddle(Cx x, Tw c, Tw s) {
        const R rc = V::mul(x.re, c), is = V::mul(x.im, s);
        const R ic = V::mul(x.im, c), rs = V::mul(x.re, s);
        return kInverse ? Cx{V::sub(rc, is), V::add(ic, rs)} : Cx{V::add(rc, is), V::sub(ic, rs)};
    }

    template <Shift kShift>
    VESK_INLINE static R shifted(R v, Count n) {
        if constexpr (kShift == Shift::kLeft) return V::shiftLeft(v, n);
        if constexpr (kShift == Shift::kRight) return V::shiftRight(v, n);
        if constexpr (kShift == Shift::kRightAny) return V::shiftRightAny(v, n);
        return v;
    }

    template <Shift kShift>
    VESK_INLINE static Cx loadSplit(Split x, int32_t k, Count n) {
        return {shifted<kShift>(V::load(x.p + k), n), shifted<kShift>(V::load(x.p + x.n + k), n)};
    }

    template <Input kIn, Shift kShift>
    VESK_INLINE static Cx loadInput(const int32_t* src, int32_t k, Count n) {
        R re, im;
        if constexpr (kIn == Input::kRealEven) {
            V::loadEven(src + 4 * k, re, im);
        } else {
            V::load2(src + 2 * k, re, im);
        }
        return {shifted<kShift>(re, n), shifted<kShift>(im, n)};
    }

    // Where V multiplies by one lane of a register (A64's by-element
    // SQRDMULH, the same rounded product), a middle-pass row is held in four
    // registers instead of fourteen broadcast ones.
    static constexpr bool kLaneTwiddles = requires(R a) { V::template mulLane<0>(a, a); };
    struct MiddleRow {
        R w[kMiddleRow / 4];
    };
    VESK_INLINE static MiddleRow loadMiddleRow(const int32_t* row) {
        static_assert(kMiddleRow == 16 && kMiddleSin == 8);
        return {{V::load(row), V::load(row + 4), V::load(row + 8), V::load(row + 12)}};
    }
    // twiddle() by lane kC of c and lane kS of s.
    template <bool kInverse, int kC, int kS>
    VESK_INLINE static Cx twiddleLanes(Cx x, R c, R s) {
        const R rc = V::template mulLane<kC>(x.re, c), is = V::template mulLane<kS>(x.im, s);
        const R ic = V::template mulLane<kC>(x.im, c), rs = V::template mulLane<kS>(x.re, s);
        return kInverse ? Cx{V::sub(rc, is), V::add(ic, rs)} : Cx{V::add(rc, is), V::sub(ic, rs)};
    }
    // Output kR's twiddle product from the lanes of its cosine and sine.
    template <bool kInverse, int kR>
    VESK_INLINE static Cx twiddleRow(Cx x, const MiddleRow& w) {
        constexpr int kC = kR - 1, kS = kMiddleSin + kR - 1;
        return twiddleLanes<kInverse, kC % 4, kS % 4>(x, w.w[kC / 4], w.w[kS / 4]);
    }
    // The 4-point DFT without twiddles: y0 = a + b + c + d, y1 = a - jb - c + jd,
    // y2 = a - b + c - d, y3 = a + jb - c - jd.
    template <bool kInverse>
    VESK_INLINE static void dft4(Cx a, Cx b, Cx c, Cx d, Cx* y) {
        const Cx apc = add(a, c), amc = sub(a, c), bpd = add(b, d), bmd = sub(b, d);
        y[0] = add(apc, bpd);
        y[2] = sub(apc, bpd);
        if constexpr (kInverse) {
            y[1] = {V::sub(amc.re, bmd.im), V::add(amc.im, bmd.re)};
            y[3] = {V::add(amc.re, bmd.im), V::sub(amc.im, bmd.re)};
        } else {
            y[1] = {V::add(amc.re, bmd.im), V::sub(amc.im, bmd.re)};
            y[3] = {V::sub(amc.re, bmd.im), V::add(amc.im, bmd.re)};
        }
    }

    // The 8-point DFT: x_j + x_j+4 and (x_j - x_j+4) W8^j (W8^2 = -j exact),
    // then the 4-point DFTs of both halves, as in the plain passes.
    template <bool kInverse>
    VESK_INLINE static void dft8(const Cx* x, Cx* y) {
        Cx a[4], b[4];
        #pragma GCC unroll 8
        for (int j = 0; j < 4; ++j) {
            a[j] = add(x[j], x[j + 4]);
            b[j] = sub(x[j], x[j + 4]);
        }
        if constexpr (kLaneTwiddles) {
            // W8 and W8^3 as the lanes of one register.
            const R w8 = V::load(kEighthTwiddles);
            b[1] = twiddleLanes<kInverse, 0, 1>(b[1], w8, w8);
            b[3] = twiddleLanes<kInverse, 2, 3>(b[3], w8, w8);
        } else {
            b[1] = twiddle<kInverse>(b[1], V::dupTw(kTwiddles[64].cos), V::dupTw(kTwiddles[64].sin));
            b[3] = twiddle<kInverse>(b[3], V::dupTw(kTwiddles[192].cos), V::dupTw(kTwiddles[192].sin));
        }
        b[2] = kInverse ? Cx{V::sub(V::zero(), b[2].im), b[2].re} : Cx{b[2].im, V::sub(V::zero(), b[2].re)};
        Cx ya[4], yb[4];
        dft4<kInverse>(a[0], a[1], a[2], a[3], ya);
        dft4<kInverse>(b[0], b[1], b[2], b[3], yb);
        #pragma GCC unroll 8
        for (int r = 0; r < 4; ++r) {
            y[2 * r] = ya[r];
            y[2 * r + 1] = yb[r];
        }
    }

    // Pass 0 (radix 8, stride 1): lanes run over p, twiddles from the
    // first-pass rows, results stored transposed (point 8p + r from register r).
    template <bool kInverse, Input kIn, Shift kShift>
    VESK_PASS static void firstPass(const int32_t* src, Split y, int32_t order, int32_t count) {
        const Count n = V::makeCount(count);
        const int32_t m = y.n / 8;
        const int32_t* rows = firstPassTwiddles(order);
        for (int32_t p = 0; p < m; p += L) {
            Cx in[8], out[8];
            #pragma GCC unroll 8
            for (int32_t j = 0; j < 8; ++j) in[j] = loadInput<kIn, kShift>(src, p + j * m, n);
            dft8<kInverse>(in, out);
            #pragma GCC unroll 8
            for (int32_t r = 1; r < 8; ++r) {
                out[r] = twiddle<kInverse>(out[r], V::loadTw(rows + (2 * r - 2) * m + p),
                                           V::loadTw(rows + (2 * r - 1) * m + p));
            }
            V::storeTransposed8(y.p + 8 * p, out[0].re, out[1].re, out[2].re, out[3].re, out[4].re, out[5].re,
                                out[6].re, out[7].re);
            V::storeTransposed8(y.p + y.n + 8 * p, out[0].im, out[1].im, out[2].im, out[3].im, out[4].im,
                                out[5].im, out[6].im, out[7].im);
        }
    }

    // One radix-8 butterfly for the instruction sets with 16 registers (SSE,
    // AVX2), where the eight points do not fit: load(j) gives input j,
    // store(r, y) takes output r. The even outputs are made from the sums and
    // stored, then the inputs are read again for the differences and the odd
    // outputs, which costs loads instead of spills. Every output is formed by
    // the same operations as in dft8().
    template <bool kInverse, class Load, class Store>
    VESK_INLINE static void radix8Halves(Load&& load, Store&& store) {
        Cx a[4], y[4];
        #pragma GCC unroll 4
        for (int32_t j = 0; j < 4; ++j) a[j] = add(load(j), load(j + 4));
        dft4<kInverse>(a[0], a[1], a[2], a[3], y);
        #pragma GCC unroll 4
        for (int32_t r = 0; r < 4; ++r) store(2 * r, y[r]);
        #pragma GCC unroll 4
        for (int32_t j = 0; j < 4; ++j) a[j] = sub(load(j), load(j + 4));
        a[1] = twiddle<kInverse>(a[1], V::dupTw(kTwiddles[64].cos), V::dupTw(kTwiddles[64].sin));
        a[2] = kInverse ? Cx{V::sub(V::zero(), a[2].im), a[2].re} : Cx{a[2].im, V::sub(V::zero(), a[2].re)};
        a[3] = twiddle<kInverse>(a[3], V::dupTw(kTwiddles[192].cos), V::dupTw(kTwiddles[192].sin));
        dft4<kInverse>(a[0], a[1], a[2], a[3], y);
        #pragma GCC unroll 4
        for (int32_t r = 0; r < 4; ++r) store(2 * r + 1, y[r]);
    }

    // f.template operator()<r>() for r = 1..7, r a constant.
    template <class F>
    VESK_INLINE static void forEachTwiddled(F&& f) {
        [&]<int... kR>(std::integer_sequence<int, kR...>) VESK_INLINE_LAMBDA {
            (f.template operator()<kR + 1>(), ...);
        }(std::make_integer_sequence<int, 7>{});
    }

    // The middle pass (length nk = N/8, stride 8; orders 7..9 have exactly one,
    // as the passes are at most three): lanes run over q, one twiddle per p
    // and output, read from the butterfly's row of the middle table. Where
    // the engine's speed is counted (aarch64, AVX2) the order is a constant,
    // kOrder, so that every offset is too: one base address per buffer
    // reaches a butterfly's sixteen loads and stores. The other versions keep
    // one copy for every order (kOrder 0, the order given at run time).
    static_assert(kMaxPasses == 3);
    static constexpr bool kMiddlePerOrder = kLaneTwiddles || L == 8;
    template <bool kInverse, Shift kShift, int32_t kOrder>
    VESK_PASS static void middlePass(int32_t* src, int32_t* dst, int32_t order, int32_t count) {
        const Count n = V::makeCount(count);
        static_assert(kOrder == 0 || (kOrder >= kMinMiddleOrder && kOrder <= kMaxOrder));
        const int32_t ord = kOrder != 0 ? kOrder : order;
        const int32_t points = int32_t{1} << ord;
        const Split x{src, points}, y{dst, points};
        const int32_t nk = points / 8;
        constexpr int32_t s = 8;
        const int32_t m = nk / 8;
        for (int32_t p = 0; p < m; ++p) {
            const int32_t* row = middleTwiddles(ord, p);  // cos W^rp, r = 1..7, then sin
            if constexpr (kLaneTwiddles) {
                // The butterfly whole, its fourteen twiddles in four registers.
                const MiddleRow w = loadMiddleRow(row);
                #pragma GCC unroll 2
                for (int32_t q = 0; q < s; q += L) {
                    Cx in[8], out[8];
                    #pragma GCC unroll 8
                    for (int32_t j = 0; j < 8; ++j) in[j] = loadSplit<kShift>(x, q + s * (p + j * m), n);
                    dft8<kInverse>(in, out);
                    storeSplit(y, q + s * 8 * p, out[0]);
                    forEachTwiddled([&]<int kR>() VESK_INLINE_LAMBDA {
                        storeSplit(y, q + s * (8 * p + kR), twiddleRow<kInverse, kR>(out[kR], w));
                    });
                }
            } else {
                for (int32_t q = 0; q < s; q += L) {
                    radix8Halves<kInverse>(
                        [=](int32_t j) VESK_INLINE_LAMBDA { return loadSplit<kShift>(x, q + s * (p + j * m), n); },
                        [=](int32_t r, Cx v) VESK_INLINE_LAMBDA {
                            if (r != 0) v = twiddle<kInverse>(v, V::loadDupTw(row + r - 1), V::loadDupTw(row + kMiddleSin + r - 1));
                            storeSplit(y, q + s * (8 * p + r), v);
                        });
                }
            }
        }
    }

    // The routed middle pass (kMaxPoints points; see runRoutedPlain for the
    // layout): butterfly (p, q) writes its imaginary parts back into the
    // slots of its inputs, q + 8p + 64r, and its real parts into work, where
    // routed last-pass block q' = q + 8r finds input p at inPlaceRe(q', p).
    // The even outputs' imaginary parts of the two-half butterfly wait until
    // its second half has read the inputs again.
    VESK_INLINE static int32_t inPlaceRe(int32_t qq, int32_t j) { return 2 * qq + 128 * (j >> 1) + L * (j & 1); }

    template <bool kInverse, Shift kShift>
    VESK_PASS static void routedMiddlePass(int32_t* dst, int32_t* work, int32_t count) {
        const Count n = V::makeCount(count);
        constexpr int32_t kN = kMaxPoints;
        const Split x{dst, kN};
        for (int32_t p = 0; p < 8; ++p) {
            const int32_t* row = middleTwiddles(kMaxOrder, p);
            // Lane products: the fourteen twiddles once per p, in four registers.
            [[maybe_unused]] MiddleRow w;
            if constexpr (kLaneTwiddles) w = loadMiddleRow(row);
            for (int32_t q = 0; q < 8; q += L) {
                const auto put = [=](int32_t r, Cx v) VESK_INLINE_LAMBDA {
                    V::store(work + inPlaceRe(q + 8 * r, p), v.re);
                    V::store(dst + kN + q + 8 * p + 64 * r, v.im);
                };
                const auto load = [=](int32_t j) VESK_INLINE_LAMBDA {
                    return loadSplit<kShift>(x, q + 8 * p + 64 * j, n);
                };
                const auto twiddled = [=](int32_t r, Cx v) VESK_INLINE_LAMBDA {
                    return r == 0 ? v : twiddle<kInverse>(v, V::loadDupTw(row + r - 1), V::loadDupTw(row + kMiddleSin + r - 1));
                };
                if constexpr (kLaneTwiddles) {
                    Cx in[8], out[8];
                    #pragma GCC unroll 8
                    for (int32_t j = 0; j < 8; ++j) in[j] = load(j);
                    dft8<kInverse>(in, out);
                    put(0, out[0]);
                    forEachTwiddled([&]<int kR>() VESK_INLINE_LAMBDA { put(kR, twiddleRow<kInverse, kR>(out[kR], w)); });
                } else {
                    R evenIm[4];
                    radix8Halves<kInverse>(load, [&](int32_t r, Cx v) VESK_INLINE_LAMBDA {
                        v = twiddled(r, v);
                        if (r & 1) {
                            put(r, v);
                        } else {
                            V::store(work + inPlaceRe(q + 8 * r, p), v.re);
                            evenIm[r >> 1] = v.im;
                        }
                    });
                    #pragma GCC unroll 4
                    for (int32_t r = 0; r < 8; r += 2) V::store(dst + kN + q + 8 * p + 64 * r, evenIm[r >> 1]);
                }
            }
        }
    }

    // The routed last pass: block q' = q + 8r reads input j from work and
    // from the slot q + 8j + 64r, and writes point q' + 64t into dst for
    // t < 4, into work over its own inputs 2t - 8, 2t - 7 for t >= 4 (the
    // two-half butterfly keeps outputs 4 and 6 until its second half has
    // read them); work's half is then copied after dst's.
    template <bool kInverse, Shift kShift, int kFinal>
    VESK_PASS static void routedLastPass(int32_t* dst, int32_t* work, int32_t count, int32_t finalShift) {
        const Count n = V::makeCount(count), f = V::makeCount(finalShift);
        constexpr int32_t kN = kMaxPoints, kHalf = kN / 2;
        for (int32_t qq = 0; qq < 64; qq += L) {
            const int32_t q = qq & 7, r = qq >> 3;
            const auto load = [=](int32_t j) VESK_INLINE_LAMBDA {
                return Cx{shifted<kShift>(V::load(work + inPlaceRe(qq, j)), n),
                          shifted<kShift>(V::load(dst + kN + q + 8 * j + 64 * r), n)};
            };
            const auto put = [=](int32_t t, Cx v) VESK_INLINE_LAMBDA {
                if constexpr (kFinal > 0) v = {V::shiftRight(v.re, f), V::shiftRight(v.im, f)};
                const int32_t k = qq + 64 * t;
                V::store2(k < kHalf ? dst + 2 * k : work + 2 * (k - kHalf), v.re, v.im);
            };
            if constexpr (V::kRegisters >= 32) {
                Cx in[8], out[8];
                #pragma GCC unroll 8
                for (int32_t j = 0; j < 8; ++j) in[j] = load(j);
                dft8<kInverse>(in, out);
                #pragma GCC unroll 8
                for (int32_t t = 0; t < 8; ++t) put(t, out[t]);
            } else {
                Cx held[2];
                radix8Halves<kInverse>(load, [&](int32_t t, Cx v) VESK_INLINE_LAMBDA {
                    if (t == 4 || t == 6) {
                        held[(t - 4) >> 1] = v;
                    } else {
                        put(t, v);
                    }
                });
                put(4, held[0]);
                put(6, held[1]);
            }
        }
        std::memcpy(dst + kN, work, sizeof(int32_t) * kN);
    }

    template <bool kInverse>
    [[gnu::noinline]] static void routedPasses(const Plan& plan, const int32_t* src, int32_t* dst, int32_t* work) {
        withShift<Shift::kRightAny>(plan.loadShift[0], [&]<Shift kS>(int32_t c) {
            firstPass<kInverse, Input::kInterleaved, kS>(src, Split{dst, kMaxPoints}, kMaxOrder, c);
        });
        withShift(plan.loadShift[1], [&]<Shift kS>(int32_t c) { routedMiddlePass<kInverse, kS>(dst, work, c); });
        const int32_t f = plan.finalShift;
        withShift(plan.loadShift[2], [&]<Shift kS>(int32_t c) {
            if (plan.finalShift > 0) {
                routedLastPass<kInverse, kS, 1>(dst, work, c, f);
            } else {
                routedLastPass<kInverse, kS, 0>(dst, work, c, f);
            }
        });
    }

    VESK_INLINE static void storeSplit(Split y, int32_t k, Cx v) {
        V::store(y.p + k, v.re);
        V::store(y.p + y.n + k, v.im);
    }

    // The last pass's results with the final shift, to a split buffer or to
    // the interleaved destination.
    template <Output kOut, int kFinal>
    VESK_INLINE static void storeResult(int32_t* out, int32_t n, int32_t k, Cx v, Count f) {
        if constexpr (kFinal > 0) v = {V::shiftRight(v.re, f), V::shiftRight(v.im, f)};
        if constexpr (kOut == Output::kSplit) {
            V::store(out + k, v.re);
            V::store(out + n + k, v.im);
        } else {
            V::store2(out + 2 * k, v.re, v.im);
        }
    }

    // The last pass (radix 2^kBits, stride n / radix, no twiddles).
    template <bool kInverse, int kBits, Shift kShift, Output kOut, int kFinal>
    VESK_PASS static void lastPass(Split x, int32_t* out, int32_t count, int32_t finalShift) {
        const Count n = V::makeCount(count), f = V::makeCount(finalShift);
        constexpr int32_t radix = 1 << kBits;
        const int32_t s = x.n / radix;
        for (int32_t q = 0; q < s; q += L) {
            if constexpr (kBits == 3 && V::kRegisters < 32) {
                radix8Halves<kInverse>(
                    [=](int32_t j) VESK_INLINE_LAMBDA { return loadSplit<kShift>(x, q + s * j, n); },
                    [=](int32_t r, Cx v) VESK_INLINE_LAMBDA { storeResult<kOut, kFinal>(out, x.n, q + s * r, v, f); });
                continue;
            }
            Cx in[8], res[8];
            #pragma GCC unroll 8
            for (int32_t j = 0; j < radix; ++j) in[j] = loadSplit<kShift>(x, q + s * j, n);
            if constexpr (kBits == 3) {
                dft8<kInverse>(in, res);
            } else if constexpr (kBits == 2) {
                dft4<kInverse>(in[0], in[1], in[2], in[3], res);
            } else {
                res[0] = add(in[0], in[1]);
                res[1] = sub(in[0], in[1]);
            }
            #pragma GCC unroll 8
            for (int32_t r = 0; r < radix; ++r) storeResult<kOut, kFinal>(out, x.n, q + s * r, res[r], f);
        }
    }

    // Split step of the real forward on Z (split, M points, in the upper
    // half of dst) into the interleaved N = 2M bins of dst; see
    // fft_plain.cpp for the formulas and the order of the writes.
    // Lanes run over k = 1..M/2-1; the last block may overlap the one before
    // it, which only writes the same values again.
    VESK_PASS static void splitReal(Split z, int32_t* dst, int32_t order) {
        const int32_t mm = z.n, n = 2 * mm;
        const int32_t* rows = splitTwiddles(order);  // cos and sin of W^k, k < N/4
        const auto block = [&](int32_t k) VESK_INLINE_LAMBDA {
            const Cx a{V::load(z.p + k), V::load(z.p + mm + k)};
            const int32_t j = mm - k - (L - 1);  // b lanes: Z[M-k], Z[M-k-1], ...
            const Cx b{V::reverse(V::load(z.p + j)), V::reverse(V::load(z.p + mm + j))};
            const Cx e{V::hadd(a.re, b.re), V::hsub(a.im, b.im)};
            const Cx o{V::hadd(a.im, b.im), V::hsub(b.re, a.re)};
            const Cx t = twiddle<false>(o, V::loadTw(rows + k), V::loadTw(rows + mm / 2 + k));
            const Cx sum = add(e, t), dif = sub(e, t);
            const R zero = V::zero();
            V::store2(dst + 2 * k, sum.re, sum.im);
            V::store2(dst + 2 * j, V::reverse(dif.re), V::reverse(V::sub(zero, dif.im)));
        };
        int32_t k = 1;
        #pragma GCC unroll 2
        for (; k + L <= mm / 2; k += L) block(k);
        if (k < mm / 2) block(mm / 2 - L);
        // k = 0 and k = M/2, exact: X[0] = Zr + Zi, X[M] = Zr - Zi,
        // X[N/4] = conj Z[M/2], X[3N/4] = Z[M/2].
        // X[M] goes where Z's first real parts were, once they are read.
        const int32_t zr = z.p[0], zi = z.p[mm];
        dst[0] = static_cast<int32_t>(static_cast<uint32_t>(zr) + static_cast<uint32_t>(zi));
        dst[1] = 0;
        const int32_t qr = z.p[mm / 2], qi = z.p[mm + mm / 2];
        dst[mm] = qr;
        dst[mm + 1] = static_cast<int32_t>(0u - static_cast<uint32_t>(qi));
        dst[2 * mm] = static_cast<int32_t>(static_cast<uint32_t>(zr) - static_cast<uint32_t>(zi));
        dst[2 * mm + 1] = 0;
        // The bins above M, each the exact conjugate of its mirror below M
        // (X[3N/4] = Z[M/2] among them): 2L bins per step as they lie,
        // interleaved, four registers of L/2 each reversed and conjugated.
        // The last block may overlap the one before it; it reads only bins
        // below M and writes only bins above.
        constexpr int32_t kBins = 2 * L;
        static_assert((1 << (kMinRealOrder - 1)) - 1 >= kBins);  // M - 1 bins to mirror
        const auto mirror = [](const int32_t* from, int32_t* to) VESK_INLINE_LAMBDA {
            const R v0 = V::load(from), v1 = V::load(from + L), v2 = V::load(from + 2 * L);
            const R v3 = V::load(from + 3 * L);
            V::store(to, V::conjReversed(v3));
            V::store(to + L, V::conjReversed(v2));
            V::store(to + 2 * L, V::conjReversed(v1));
            V::store(to + 3 * L, V::conjReversed(v0));
        };
        // Bins i..i+2L-1 to N-i-(2L-1)..N-i.
        const int32_t* from = dst + 2;
        int32_t* to = dst + 2 * (n - kBins);
        for (int32_t i = 1; i < mm - kBins; i += kBins, from += 2 * kBins, to -= 2 * kBins) mirror(from, to);
        mirror(dst + 2 * (mm - kBins), dst + 2 * (n - mm + 1));
    }

    // The values are read as they lie, real and imaginary parts alternating
    // in the lanes, and told apart only at the end; eight registers a step
    // (count is a power of two of at least 2^kMinVectorOrder).
    static InputSummary summarise(const int32_t* src, int32_t count) {
        static_assert(2 << kMinVectorOrder >= 8 * L);
        R acc0 = V::zero(), acc1 = V::zero(), acc2 = V::zero(), acc3 = V::zero();
        for (int32_t k = 0; k < 2 * count; k += 8 * L) {
            R v0, v1, v2, v3, w0, w1, w2, w3;
            V::load4(src + k, v0, v1, v2, v3);
            V::load4(src + k + 4 * L, w0, w1, w2, w3);
            acc0 = V::bitOr(acc0, V::bitOr(V::absWrap(v0), V::absWrap(w0)));
            acc1 = V::bitOr(acc1, V::bitOr(V::absWrap(v1), V::absWrap(w1)));
            acc2 = V::bitOr(acc2, V::bitOr(V::absWrap(v2), V::absWrap(w2)));
            acc3 = V::bitOr(acc3, V::bitOr(V::absWrap(v3), V::absWrap(w3)));
        }
        return V::orPairs(V::bitOr(V::bitOr(acc0, acc1), V::bitOr(acc2, acc3)));
    }

    // ---- dispatch of the plan onto the templated passes ----

    template <Shift kRightKind = Shift::kRight, class F>
    VESK_INLINE static void withShift(int32_t s, F&& f) {
        if (s > 0) {
            f.template operator()<Shift::kLeft>(s);
        } else if (s < 0) {
            f.template operator()<kRightKind>(-s);
        } else {
            f.template operator()<Shift::kNone>(0);
        }
    }

    // Not inlined into run(): the routed and the unrouted dispatch would share
    // one frame, the larger of the two, on the routed path's deeper stack.
    template <bool kInverse>
    [[gnu::noinline]] static void passes(const Plan& plan, const int32_t* src, int32_t* dst, int32_t* work) {
        const int32_t n = int32_t{1} << plan.order;
        const int32_t last = plan.passes - 1;
        const bool realPath = plan.realInput;
        // The real path's transform has half the points: its two buffers are
        // the halves of dst.
        if (realPath) work = dst + 2 * n;
        // The last pass writes dst directly (complex path) or work (real
        // path: the split step follows), so the pass before it must write
        // work or dst respectively.
        const int32_t lastInWork = realPath ? last : last - 1;
        const auto bufferFor = [&](int32_t k) { return Split{writesWork(k, lastInWork) ? work : dst, n}; };

        Split x = bufferFor(0);
        withShift<Shift::kRightAny>(plan.loadShift[0], [&]<Shift kS>(int32_t c) {
            if (realPath) {
                firstPass<kInverse, Input::kRealEven, kS>(src, x, plan.order, c);
            } else {
                firstPass<kInverse, Input::kInterleaved, kS>(src, x, plan.order, c);
            }
        });
        for (int32_t k = 1; k < last; ++k) {
            const Split y = bufferFor(k);
            withShift(plan.loadShift[k], [&]<Shift kS>(int32_t c) {
                if constexpr (!kMiddlePerOrder) {
                    middlePass<kInverse, kS, 0>(x.p, y.p, plan.order, c);
                } else if (plan.order == 7) {
                    middlePass<kInverse, kS, 7>(x.p, y.p, 7, c);
                } else if (plan.order == 8) {
                    middlePass<kInverse, kS, 8>(x.p, y.p, 8, c);
                } else {
                    middlePass<kInverse, kS, 9>(x.p, y.p, 9, c);
                }
            });
            x = y;
        }
        // Without a wide last pass the final shift is never a left shift.
        const int32_t f = plan.finalShift;
        withShift(plan.loadShift[last], [&]<Shift kS>(int32_t c) {
            const auto run = [&]<Output kOut, int kFinal>(int32_t* out) {
                if (plan.bits[last] == 3) {
                    lastPass<kInverse, 3, kS, kOut, kFinal>(x, out, c, f);
                } else if (plan.bits[last] == 2) {
                    lastPass<kInverse, 2, kS, kOut, kFinal>(x, out, c, f);
                } else {
                    lastPass<kInverse, 1, kS, kOut, kFinal>(x, out, c, f);
                }
            };
            if (realPath) {
                // In contract the real path ends unscaled or shifted right.
                if (plan.finalShift > 0) {
                    run.template operator()<Output::kSplit, 1>(work);
                } else {
                    run.template operator()<Output::kSplit, 0>(work);
                }
            } else if (plan.finalShift > 0) {
                run.template operator()<Output::kInterleaved, 1>(dst);
            } else {
                run.template operator()<Output::kInterleaved, 0>(dst);
            }
        });
        if (realPath) splitReal(Split{work, n}, dst, plan.order + 1);
    }

    static void run(const Plan& plan, const int32_t* src, int32_t* dst, int32_t* work) {
        if (plan.wideLast) {  // never one of the engine's calls
            runPlain(plan, src, dst, work);
        } else if (routed(plan)) {
            if (plan.inverse) {
                routedPasses<true>(plan, src, dst, work);
            } else {
                routedPasses<false>(plan, src, dst, work);
            }
        } else if (plan.inverse) {
            passes<true>(plan, src, dst, work);
        } else {
            passes<false>(plan, src, dst, work);
        }
    }
};

}  // namespace vesk::fft
