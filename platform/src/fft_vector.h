// The transform's passes written once over a vector type V (4 or 8 int32
// lanes): included by each instruction set's file, which supplies V. The
// arithmetic per lane is that of fft_plain.cpp, operation for operation.
//
// V provides: kLanes; R (a register of lanes); Tw (a twiddle operand);
// load/store (unaligned), load4 (four consecutive registers), add/sub (modulo 2^32), mul (rounded Q31 product
// by a Tw), loadTw/dupTw/loadDupTw (one value loaded into every lane), hadd/hsub (floor of half the sum/difference),
// reverse (lane order), shiftLeft/shiftRight/shiftRightAny (by a count
// made with makeCount; shiftRight may assume |v| < 2^31 - 2^(n-1)); load2/store2 (de-/interleave n complex values),
// loadEven (real parts of the even and odd samples of 4 * kLanes values),
// storeTransposed (four registers to 4 * kLanes consecutive values,
// register r to every fourth value from r), absWrap, bitOr, orPairs (the OR
// of the even lanes and of the odd lanes).
//
// Every helper is always inlined, so that a build at -O2 gets the same
// code as one at -O3.
#pragma once

#include <cstdint>

#include "fft_kernels.h"
#include "fft_tables.h"
#include "fft_twiddles.h"

#define VESK_INLINE [[gnu::always_inline]] inline
#define VESK_INLINE_LAMBDA __attribute__((always_inline))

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

    // The butterfly without twiddles: y0 = a + b + c + d, y1 = a - jb - c + jd,
    // y2 = a - b + c - d, y3 = a + jb - c - jd.
    template <bool kInverse>
    VESK_INLINE static void butterfly(Cx a, Cx b, Cx c, Cx d, Cx& y0, Cx& y1, Cx& y2, Cx& y3) {
        const Cx apc = add(a, c), amc = sub(a, c), bpd = add(b, d), bmd = sub(b, d);
        y0 = add(apc, bpd);
        y2 = sub(apc, bpd);
        if constexpr (kInverse) {
            y1 = {V::sub(amc.re, bmd.im), V::add(amc.im, bmd.re)};
            y3 = {V::add(amc.re, bmd.im), V::sub(amc.im, bmd.re)};
        } else {
            y1 = {V::add(amc.re, bmd.im), V::sub(amc.im, bmd.re)};
            y3 = {V::sub(amc.re, bmd.im), V::add(amc.im, bmd.re)};
        }
    }

    // Pass 0 (stride 1): lanes run over p, twiddles from the first-pass rows,
    // results stored transposed (point 4p + r from register r).
    template <bool kInverse, Input kIn, Shift kShift>
    static void firstPass(const int32_t* src, Split y, int32_t order, Count n) {
        const int32_t m = y.n / 4;
        const int32_t* rows = firstPassTwiddles(order);
        for (int32_t p = 0; p < m; p += L) {
            Cx y0, y1, y2, y3;
            butterfly<kInverse>(loadInput<kIn, kShift>(src, p, n), loadInput<kIn, kShift>(src, p + m, n),
                                loadInput<kIn, kShift>(src, p + 2 * m, n),
                                loadInput<kIn, kShift>(src, p + 3 * m, n), y0, y1, y2, y3);
            y1 = twiddle<kInverse>(y1, V::loadTw(rows + p), V::loadTw(rows + m + p));
            y2 = twiddle<kInverse>(y2, V::loadTw(rows + 2 * m + p), V::loadTw(rows + 3 * m + p));
            y3 = twiddle<kInverse>(y3, V::loadTw(rows + 4 * m + p), V::loadTw(rows + 5 * m + p));
            V::storeTransposed(y.p + 4 * p, y0.re, y1.re, y2.re, y3.re);
            V::storeTransposed(y.p + y.n + 4 * p, y0.im, y1.im, y2.im, y3.im);
        }
    }

    // A pass of length nk >= 8 after the first (stride s >= 4): lanes run over
    // q, one twiddle per p.
    template <bool kInverse, Shift kShift>
    static void middlePass(Split x, Split y, int32_t nk, Count n) {
        const int32_t s = x.n / nk;
        if constexpr (L > 4) {
            if (s < L) {
                middlePassPairs<kInverse, kShift>(x, y, nk, n);
                return;
            }
        }
        const int32_t m = nk / 4;
        const int32_t step = (kMaxPoints / x.n) * s;
        for (int32_t p = 0; p < m; ++p) {
            const Twiddle& w1 = kTwiddles[static_cast<size_t>(p * step)];
            const Twiddle& w2 = kTwiddles[static_cast<size_t>(2 * p * step)];
            const Twiddle& w3 = kTwiddles[static_cast<size_t>(3 * p * step)];
            const Tw c1 = V::loadDupTw(&w1.cos), s1 = V::loadDupTw(&w1.sin), c2 = V::loadDupTw(&w2.cos);
            const Tw s2 = V::loadDupTw(&w2.sin), c3 = V::loadDupTw(&w3.cos), s3 = V::loadDupTw(&w3.sin);
            const int32_t in = s * p, out = 4 * s * p;
            for (int32_t q = 0; q < s; q += L) {
                Cx y0, y1, y2, y3;
                butterfly<kInverse>(loadSplit<kShift>(x, q + in, n), loadSplit<kShift>(x, q + in + s * m, n),
                                    loadSplit<kShift>(x, q + in + 2 * s * m, n),
                                    loadSplit<kShift>(x, q + in + 3 * s * m, n), y0, y1, y2, y3);
                y1 = twiddle<kInverse>(y1, c1, s1);
                y2 = twiddle<kInverse>(y2, c2, s2);
                y3 = twiddle<kInverse>(y3, c3, s3);
                storeSplit(y, q + out, y0);
                storeSplit(y, q + out + s, y1);
                storeSplit(y, q + out + 2 * s, y2);
                storeSplit(y, q + out + 3 * s, y3);
            }
        }
    }

    // The pass of stride 4 with 8 lanes: the lanes hold q = 0..3 of two
    // consecutive p, whose inputs are adjacent; each result register goes
    // out in two halves.
    template <bool kInverse, Shift kShift>
    static void middlePassPairs(Split x, Split y, int32_t nk, Count n) {
        constexpr int32_t s = L / 2;
        const int32_t m = nk / 4;
        const int32_t step = (kMaxPoints / x.n) * s;
        for (int32_t p = 0; p < m; p += 2) {
            const Twiddle* w = kTwiddles.data();
            const int32_t i0 = p * step, i1 = (p + 1) * step;
            const Tw c1 = V::dupTw2(w[i0].cos, w[i1].cos), s1 = V::dupTw2(w[i0].sin, w[i1].sin);
            const Tw c2 = V::dupTw2(w[2 * i0].cos, w[2 * i1].cos), s2 = V::dupTw2(w[2 * i0].sin, w[2 * i1].sin);
            const Tw c3 = V::dupTw2(w[3 * i0].cos, w[3 * i1].cos), s3 = V::dupTw2(w[3 * i0].sin, w[3 * i1].sin);
            const int32_t in = s * p, out = 4 * s * p;
            Cx y0, y1, y2, y3;
            butterfly<kInverse>(loadSplit<kShift>(x, in, n), loadSplit<kShift>(x, in + s * m, n),
                                loadSplit<kShift>(x, in + 2 * s * m, n), loadSplit<kShift>(x, in + 3 * s * m, n),
                                y0, y1, y2, y3);
            y1 = twiddle<kInverse>(y1, c1, s1);
            y2 = twiddle<kInverse>(y2, c2, s2);
            y3 = twiddle<kInverse>(y3, c3, s3);
            const Cx ys[4] = {y0, y1, y2, y3};
            for (int32_t r = 0; r < 4; ++r) {
                V::storeHalves(y.p + out + r * s, y.p + out + 4 * s + r * s, ys[r].re);
                V::storeHalves(y.p + y.n + out + r * s, y.p + y.n + out + 4 * s + r * s, ys[r].im);
            }
        }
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

    // The last pass when it is radix-4 (nk = 4, stride n/4, no twiddles).
    template <bool kInverse, Shift kShift, Output kOut, int kFinal>
    static void lastRadix4(Split x, int32_t* out, Count n, Count f) {
        const int32_t s = x.n / 4;
        for (int32_t q = 0; q < s; q += L) {
            Cx y0, y1, y2, y3;
            butterfly<kInverse>(loadSplit<kShift>(x, q, n), loadSplit<kShift>(x, q + s, n),
                                loadSplit<kShift>(x, q + 2 * s, n), loadSplit<kShift>(x, q + 3 * s, n), y0, y1,
                                y2, y3);
            storeResult<kOut, kFinal>(out, x.n, q, y0, f);
            storeResult<kOut, kFinal>(out, x.n, q + s, y1, f);
            storeResult<kOut, kFinal>(out, x.n, q + 2 * s, y2, f);
            storeResult<kOut, kFinal>(out, x.n, q + 3 * s, y3, f);
        }
    }

    // The last pass when it is radix-2 (odd orders).
    template <Shift kShift, Output kOut, int kFinal>
    static void lastRadix2(Split x, int32_t* out, Count n, Count f) {
        const int32_t s = x.n / 2;
        for (int32_t q = 0; q < s; q += L) {
            const Cx a = loadSplit<kShift>(x, q, n), b = loadSplit<kShift>(x, q + s, n);
            storeResult<kOut, kFinal>(out, x.n, q, add(a, b), f);
            storeResult<kOut, kFinal>(out, x.n, q + s, sub(a, b), f);
        }
    }

    // The last two passes of an odd order in registers: the radix-4 pass of
    // length 8 (stride s = n/8, p = 0 and 1) and the radix-2 pass (stride
    // 4s), with the same operations as when they run one after the other.
    template <bool kInverse, Shift kS3, Shift kS2, Output kOut, int kFinal>
    static void lastRadix8(Split x, int32_t* out, Count n3, Count n2, Count f) {
        const int32_t s = x.n / 8;
        const int32_t step = (kMaxPoints / x.n) * s;
        const Twiddle w0 = kTwiddles[0];
        const Twiddle w1 = kTwiddles[static_cast<size_t>(step)];
        const Twiddle w2 = kTwiddles[static_cast<size_t>(2 * step)];
        const Twiddle w3 = kTwiddles[static_cast<size_t>(3 * step)];
        const Tw c0 = V::dupTw(w0.cos), s0 = V::dupTw(w0.sin);
        const Tw c1 = V::dupTw(w1.cos), s1 = V::dupTw(w1.sin), c2 = V::dupTw(w2.cos);
        const Tw s2 = V::dupTw(w2.sin), c3 = V::dupTw(w3.cos), s3 = V::dupTw(w3.sin);
        for (int32_t q = 0; q < s; q += L) {
            Cx t[8];
            // p = 0: points 0, 2, 4, 6 to 0..3; p = 1: points 1, 3, 5, 7 to 4..7.
            butterfly<kInverse>(loadSplit<kS3>(x, q, n3), loadSplit<kS3>(x, q + 2 * s, n3),
                                loadSplit<kS3>(x, q + 4 * s, n3), loadSplit<kS3>(x, q + 6 * s, n3), t[0], t[1],
                                t[2], t[3]);
            t[1] = twiddle<kInverse>(t[1], c0, s0);
            t[2] = twiddle<kInverse>(t[2], c0, s0);
            t[3] = twiddle<kInverse>(t[3], c0, s0);
            butterfly<kInverse>(loadSplit<kS3>(x, q + s, n3), loadSplit<kS3>(x, q + 3 * s, n3),
                                loadSplit<kS3>(x, q + 5 * s, n3), loadSplit<kS3>(x, q + 7 * s, n3), t[4], t[5],
                                t[6], t[7]);
            t[5] = twiddle<kInverse>(t[5], c1, s1);
            t[6] = twiddle<kInverse>(t[6], c2, s2);
            t[7] = twiddle<kInverse>(t[7], c3, s3);
            for (int32_t r = 0; r < 4; ++r) {
                const Cx a{shifted<kS2>(t[r].re, n2), shifted<kS2>(t[r].im, n2)};
                const Cx b{shifted<kS2>(t[r + 4].re, n2), shifted<kS2>(t[r + 4].im, n2)};
                storeResult<kOut, kFinal>(out, x.n, q + r * s, add(a, b), f);
                storeResult<kOut, kFinal>(out, x.n, q + r * s + 4 * s, sub(a, b), f);
            }
        }
    }

    // Split step of the real forward on Z (split, M points) into the
    // interleaved N = 2M bins of dst; see fft_plain.cpp for the formulas.
    // Lanes run over k = 1..M/2-1; the last block may overlap the one before
    // it, which only writes the same values again.
    static void splitReal(Split z, int32_t* dst, int32_t order) {
        const int32_t mm = z.n, n = 2 * mm;
        const int32_t* rows = firstPassTwiddles(order);  // row W^k, k < N/4, of the full length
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
            V::store2(dst + 2 * (mm + k), dif.re, dif.im);
            V::store2(dst + 2 * j, V::reverse(dif.re), V::reverse(V::sub(zero, dif.im)));
            V::store2(dst + 2 * (n - k - (L - 1)), V::reverse(sum.re), V::reverse(V::sub(zero, sum.im)));
        };
        int32_t k = 1;
        for (; k + L <= mm / 2; k += L) block(k);
        if (k < mm / 2) block(mm / 2 - L);
        // k = 0 and k = M/2, exact: X[0] = Zr + Zi, X[M] = Zr - Zi,
        // X[N/4] = conj Z[M/2], X[3N/4] = Z[M/2].
        const int32_t zr = z.p[0], zi = z.p[mm];
        dst[0] = static_cast<int32_t>(static_cast<uint32_t>(zr) + static_cast<uint32_t>(zi));
        dst[1] = 0;
        dst[2 * mm] = static_cast<int32_t>(static_cast<uint32_t>(zr) - static_cast<uint32_t>(zi));
        dst[2 * mm + 1] = 0;
        const int32_t qr = z.p[mm / 2], qi = z.p[mm + mm / 2];
        dst[mm] = qr;
        dst[mm + 1] = static_cast<int32_t>(0u - static_cast<uint32_t>(qi));
        dst[3 * mm] = qr;
        dst[3 * mm + 1] = qi;
    }

    // The values are read as they lie, real and imaginary parts alternating
    // in the lanes, and told apart only at the end.
    static InputSummary summarise(const int32_t* src, int32_t count) {
        R acc0 = V::zero(), acc1 = V::zero(), acc2 = V::zero(), acc3 = V::zero();
        for (int32_t k = 0; k < 2 * count; k += 4 * L) {
            R v0, v1, v2, v3;
            V::load4(src + k, v0, v1, v2, v3);
            acc0 = V::bitOr(acc0, V::absWrap(v0));
            acc1 = V::bitOr(acc1, V::absWrap(v1));
            acc2 = V::bitOr(acc2, V::absWrap(v2));
            acc3 = V::bitOr(acc3, V::absWrap(v3));
        }
        return V::orPairs(V::bitOr(V::bitOr(acc0, acc1), V::bitOr(acc2, acc3)));
    }

    // ---- dispatch of the plan onto the templated passes ----

    template <Shift kRightKind = Shift::kRight, class F>
    VESK_INLINE static void withShift(int32_t s, F&& f) {
        if (s > 0) {
            f.template operator()<Shift::kLeft>(V::makeCount(s));
        } else if (s < 0) {
            f.template operator()<kRightKind>(V::makeCount(-s));
        } else {
            f.template operator()<Shift::kNone>(V::makeCount(0));
        }
    }

    template <bool kInverse>
    static void passes(const Plan& plan, const int32_t* src, int32_t* dst, int32_t* work) {
        const int32_t n = int32_t{1} << plan.order;
        const int32_t last = plan.passes - 1;
        const bool realPath = plan.realInput;
        // The last pass writes dst directly (complex path) or work (real
        // path: the split step follows), so the pass before it must write
        // work or dst respectively.
        // An odd order runs its last two passes together (the second to last
        // has length 8), so the last split result is one pass earlier.
        const bool fuse = (plan.order & 1) != 0 && last >= 2 && n / 8 >= L;
        const int32_t lastSplit = fuse ? last - 2 : last - 1;
        const int32_t lastInWork = realPath ? lastSplit + 1 : lastSplit;
        const auto bufferFor = [&](int32_t k) { return Split{writesWork(k, lastInWork) ? work : dst, n}; };

        Split x = bufferFor(0);
        withShift<Shift::kRightAny>(plan.loadShift[0], [&]<Shift kS>(Count c) {
            if (realPath) {
                firstPass<kInverse, Input::kRealEven, kS>(src, x, plan.order, c);
            } else {
                firstPass<kInverse, Input::kInterleaved, kS>(src, x, plan.order, c);
            }
        });
        const int32_t middleEnd = lastSplit + 1;
        int32_t nk = n / 4;
        for (int32_t k = 1; k < middleEnd; ++k, nk /= 4) {
            const Split y = bufferFor(k);
            withShift(plan.loadShift[k], [&]<Shift kS>(Count c) { middlePass<kInverse, kS>(x, y, nk, c); });
            x = y;
        }
        // Without a wide last pass the final shift is never a left shift.
        const Count f = V::makeCount(plan.finalShift);
        if (fuse) {
            withShift(plan.loadShift[last - 1], [&]<Shift kS3>(Count c3) {
                withShift(plan.loadShift[last], [&]<Shift kS2>(Count c2) {
                    const auto run = [&]<Output kOut, int kFinal>(int32_t* out) {
                        lastRadix8<kInverse, kS3, kS2, kOut, kFinal>(x, out, c3, c2, f);
                    };
                    if (realPath) {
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
            });
            if (realPath) splitReal(Split{work, n}, dst, plan.order + 1);
            return;
        }
        withShift(plan.loadShift[last], [&]<Shift kS>(Count c) {
            const auto run = [&]<Output kOut, int kFinal>(int32_t* out) {
                if (nk == 2) {
                    lastRadix2<kS, kOut, kFinal>(x, out, c, f);
                } else {
                    lastRadix4<kInverse, kS, kOut, kFinal>(x, out, c, f);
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
        } else if (plan.inverse) {
            passes<true>(plan, src, dst, work);
        } else {
            passes<false>(plan, src, dst, work);
        }
    }
};

}  // namespace vesk::fft
