/* SPDX-License-Identifier: BSD-3-Clause */
// The vector loops of the analysis-synthesis kernels, written once over a
// lane-operations struct O: included by each instruction set's file, which
// supplies O in an unnamed namespace (so every instantiation is internal to
// the file that made it, and a file built with other target flags can never
// lend its copy to another). Each block loop is followed by the plain loop
// for the tail, so any length gives the plain results.
//
// O provides:
//   kLanes            int32 lanes of a register (an I16 holds twice as many)
//   I32, I16          registers of int32 and of int16 lanes
//   load32/store32, load16/store16   unaligned
//   kGroup, loadGroup/storeGroup   kGroup consecutive I32 registers (an
//                     array) by one instruction where there is one
//   P, peakZero, magnitude(I32), peakJoin(P, P), peakBits(P), kPeakIsMaximum
//                     a peak accumulator: the maximum of saturating
//                     magnitudes, or the OR of wrapping ones; peakBits gives
//                     a value whose width under widthOfOr is that of the peak
//   withScale(s, f)   calls f with the lane shift of scalePow2 by s
//   kRealsStep, mapReals(p, shift)   the real parts of kRealsStep complex
//                     values at p shifted in place, the imaginary parts kept
//   reals(p)          the real parts of kLanes complex values at p, in order
//   Pad, zeroPad(), storeWithZeros(o, v, pad)   v interleaved with zeros at
//                     o (2 * kLanes values); pad is made once, before the loop;
//                     kInterleaveStep values a turn, by interleaveRun(re, o,
//                     shift, pad) where O has it
//   kProductsSaturate, products(s, w, lo, hi)   2 * s * w for the 2 * kLanes
//                     int16 pairs, lanes 0..kLanes-1 in lo; saturated when
//                     kProductsSaturate, otherwise wrapping (only
//                     -32768 * -32768 wraps, to -2^31)
//   saturatedProducts(s, w, lo, hi)  the same, always saturated
//   Fir, firTaps(b), firBlock(taps, x0, x1, x2, o)   2 * kLanes outputs of
//                     the high-pass filter's feed-forward part
//   roundDoubled(a, b)   the high-pass output rule for two registers
//   withDenormalise(e, f)   calls f with d(p): 2 * kLanes de-normalised
//                     samples from the real parts at p, as denormalisePlain
//   windowed(a, w)    (a * w) >> 15 reduced to 16 bits
//   addSat16(a, b)    saturating int16 sum
//
// Every helper is inlined, so that a build at -O2 gives the loops of -O3.
#pragma once

#include <cstdint>
#include <utility>

#include "fixedpoint/basic_ops.h"
#include "pipeline/frame_kernels.h"

#define TOVRA_LANES_INLINE [[gnu::always_inline]] inline
#define TOVRA_LANES_INLINE_LAMBDA __attribute__((always_inline))

namespace tovra::pipeline {

template <class O>
struct FrameLanes {
    using I32 = typename O::I32;
    using I16 = typename O::I16;
    static constexpr int32_t L = O::kLanes;

    // A scalar of the tail added to peakBits' value as the lanes count it:
    // the saturating magnitude into the maximum, or the wrapping one ORed in
    // (-2^31 sets bit 31, width 31 under widthOfOr).
    TOVRA_LANES_INLINE static uint32_t tailPeak(uint32_t bits, int32_t x) noexcept {
        if constexpr (O::kPeakIsMaximum) {
            const uint32_t a = static_cast<uint32_t>(fx::absSat32(x));
            return a > bits ? a : bits;
        } else {
            return bits | (x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x));
        }
    }

    TOVRA_LANES_INLINE static typename O::P peakAdd(typename O::P acc, I32 v) noexcept {
        return O::peakJoin(acc, O::magnitude(v));
    }
    TOVRA_LANES_INLINE static typename O::P peakAdd(typename O::P acc, I32 a, I32 b) noexcept {
        return O::peakJoin(acc, O::peakJoin(O::magnitude(a), O::magnitude(b)));
    }

    // f(r, v) for the R registers at p, r < R, loaded a group at a time.
    template <int R, class F>
    TOVRA_LANES_INLINE static void forRegisters(const int32_t *p, F &&f) noexcept {
        constexpr int G = O::kGroup;
        static_assert(R % G == 0);
        unrolled<R / G>([&](int g) TOVRA_LANES_INLINE_LAMBDA {
            I32 v[G];
            O::loadGroup(p + g * G * L, v);
            unrolled<G>([&](int r) TOVRA_LANES_INLINE_LAMBDA { f(g * G + r, v[r]); });
        });
    }

    // Calls f(i) for i < N, unrolled.
    template <int N, class F>
    TOVRA_LANES_INLINE static void unrolled(F &&f) noexcept {
        [&]<int... i>(std::integer_sequence<int, i...>) TOVRA_LANES_INLINE_LAMBDA {
            (f(i), ...);
        }(std::make_integer_sequence<int, N>{});
    }

    // O::kPeakRegisters registers a turn into two accumulators, then single
    // registers when O::kPeakSingles.
    TOVRA_LANES_INLINE static int32_t peakWidth(const int32_t *x, int32_t count) noexcept {
        constexpr int32_t R = O::kPeakRegisters;
        typename O::P acc[2] = {O::peakZero(), O::peakZero()};
        int32_t k = 0;
        for (; k + R * L <= count; k += R * L) {
            forRegisters<R>(x + k, [&](int r, I32 v) TOVRA_LANES_INLINE_LAMBDA {
                acc[r * 2 / R] = peakAdd(acc[r * 2 / R], v);
            });
        }
        if constexpr (O::kPeakSingles) {
            for (; k + L <= count; k += L) acc[0] = peakAdd(acc[0], O::load32(x + k));
        }
        uint32_t bits = O::peakBits(O::peakJoin(acc[0], acc[1]));
        for (; k < count; ++k) bits = tailPeak(bits, x[k]);
        return widthOfOr(bits);
    }

    TOVRA_LANES_INLINE static int32_t peakWidthReal(const int32_t *x, int32_t n) noexcept {
        typename O::P acc = O::peakZero();
        int32_t k = 0;
        for (; k + 2 * L <= n; k += 2 * L) {
            const I32 r0 = O::reals(x + 2 * k), r1 = O::reals(x + 2 * k + 2 * L);
            acc = peakAdd(acc, r0, r1);
        }
        uint32_t bits = O::peakBits(acc);
        for (; k < n; ++k) bits = tailPeak(bits, x[2 * k]);
        return widthOfOr(bits);
    }

    // 32 values a turn, then single registers. A left shift where the caller
    // guarantees the headroom, as scalePow2; an arithmetic right shift by 32
    // or more gives the sign, as the clamped floor does.
    TOVRA_LANES_INLINE static void scaleBlock(int32_t *x, int32_t count, int32_t s) noexcept {
        constexpr int G = O::kGroup;
        int32_t k = 0;
        O::withScale(s, [&](auto shift) TOVRA_LANES_INLINE_LAMBDA {
            for (; k + 32 <= count; k += 32) {
                unrolled<32 / (G * L)>([&](int g) TOVRA_LANES_INLINE_LAMBDA {
                    I32 v[G];
                    O::loadGroup(x + k + g * G * L, v);
                    unrolled<G>([&](int r) TOVRA_LANES_INLINE_LAMBDA { v[r] = shift(v[r]); });
                    O::storeGroup(x + k + g * G * L, v);
                });
            }
            for (; k + L <= count; k += L) O::store32(x + k, shift(O::load32(x + k)));
        });
        for (; k < count; ++k) x[k] = fx::scalePow2(x[k], s);
    }

    TOVRA_LANES_INLINE static void scaleReal(int32_t *x, int32_t n, int32_t s) noexcept {
        int32_t k = 0;
        O::withScale(s, [&](auto shift) TOVRA_LANES_INLINE_LAMBDA {
            for (; k + O::kRealsStep <= n; k += O::kRealsStep) O::mapReals(x + 2 * k, shift);
        });
        for (; k < n; ++k) x[2 * k] = fx::scalePow2(x[2 * k], s);
    }

    TOVRA_LANES_INLINE static void windowComplex(const int16_t *samples, const int16_t *window,
                                                 int32_t n, int32_t *out) noexcept {
        const typename O::Pad pad = O::zeroPad();
        int32_t k = 0;
        for (; k + 2 * L <= n; k += 2 * L) {
            I32 lo, hi;
            O::saturatedProducts(O::load16(samples + k), O::load16(window + k), lo, hi);
            O::storeWithZeros(out + 2 * k, lo, pad);
            O::storeWithZeros(out + 2 * k + 2 * L, hi, pad);
        }
        for (; k < n; ++k) {
            out[2 * k] = fx::sat32(2 * static_cast<int64_t>(samples[k]) * window[k]);
            out[2 * k + 1] = 0;
        }
    }

    TOVRA_LANES_INLINE static int32_t windowProducts(const int16_t *samples, const int16_t *window,
                                                     int32_t n, int32_t *out) noexcept {
        typename O::P acc = O::peakZero();
        int32_t k = 0;
        for (; k + 2 * L <= n; k += 2 * L) {
            I32 lo, hi;
            O::products(O::load16(samples + k), O::load16(window + k), lo, hi);
            acc = peakAdd(acc, lo, hi);
            O::store32(out + k, lo);
            O::store32(out + k + L, hi);
        }
        uint32_t bits = O::peakBits(acc);
        if constexpr (!O::kProductsSaturate) {
            // Bit 31 is set exactly when some product wrapped: only then are
            // the wrapped ones put back to 2^31 - 1, the saturation of the
            // plain product.
            if (bits >= 0x80000000u) {
                for (int32_t j = 0; j < k; ++j) out[j] = out[j] == fx::kMin32 ? fx::kMax32 : out[j];
            }
        }
        for (; k < n; ++k) {
            const int32_t p = fx::sat32(2 * static_cast<int64_t>(samples[k]) * window[k]);
            out[k] = p;
            bits = tailPeak(bits, p);
        }
        return widthOfOr(bits);
    }

    TOVRA_LANES_INLINE static void interleaveScaled(const int32_t *re, int32_t n, int32_t s,
                                                    int32_t *out) noexcept {
        constexpr int32_t S = O::kInterleaveStep, R = S / L;
        const typename O::Pad pad = O::zeroPad();
        int32_t k = 0;
        O::withScale(s, [&](auto shift) TOVRA_LANES_INLINE_LAMBDA {
            for (; k + S <= n; k += S) {
                if constexpr (requires { O::interleaveRun(re, out, shift, pad); }) {
                    O::interleaveRun(re + k, out + 2 * k, shift, pad);
                } else {
                    unrolled<R>([&](int r) TOVRA_LANES_INLINE_LAMBDA {
                        O::storeWithZeros(out + 2 * (k + r * L), shift(O::load32(re + k + r * L)), pad);
                    });
                }
            }
        });
        for (; k < n; ++k) {
            out[2 * k] = fx::scalePow2(re[k], s);
            out[2 * k + 1] = 0;
        }
    }

    TOVRA_LANES_INLINE static void highPassFir(const int16_t *in, int32_t n, const int16_t *hist,
                                               const int16_t *b, int32_t *out) noexcept {
        constexpr int32_t B = 2 * L;
        if (n < B) {
            highPassFirPlain(in, n, hist, b, out);
            return;
        }
        const typename O::Fir taps = O::firTaps(b);
        // The first block reads the history: its inputs are copied behind it.
        int16_t first[B + 2] = {hist[1], hist[0]};
        for (int32_t i = 0; i < B; ++i) first[i + 2] = in[i];
        O::firBlock(taps, first + 2, first + 1, first, out);
        int32_t i = B;
        for (; i + B <= n; i += B) O::firBlock(taps, in + i, in + i - 1, in + i - 2, out + i);
        if (i < n) {
            const int16_t tailHist[2] = {in[i - 1], in[i - 2]};
            highPassFirPlain(in + i, n - i, tailHist, b, out + i);
        }
    }

    TOVRA_LANES_INLINE static void roundDoubled(const int32_t *y, int32_t n, int16_t *out) noexcept {
        int32_t k = 0;
        for (; k + 2 * L <= n; k += 2 * L)
            O::store16(out + k, O::roundDoubled(O::load32(y + k), O::load32(y + k + L)));
        for (; k < n; ++k)
            out[k] = static_cast<int16_t>(fx::addSat32(fx::shlSat32(y[k], 1), 32768) >> 16);
    }

    TOVRA_LANES_INLINE static void denormalise(const int32_t *in, int16_t e, int32_t count,
                                               int16_t *out) noexcept {
        int32_t k = 0;
        O::withDenormalise(e, [&](auto denorm) TOVRA_LANES_INLINE_LAMBDA {
            for (; k + 2 * L <= count; k += 2 * L) O::store16(out + k, denorm(in + 2 * k));
        });
        for (; k < count; ++k) out[k] = fx::sat16(fx::lShr(in[2 * k], e));
    }

    TOVRA_LANES_INLINE static void windowPost(const int16_t *in, const int16_t *window, int32_t n,
                                              int16_t *out) noexcept {
        int32_t k = 0;
        for (; k + 2 * L <= n; k += 2 * L)
            O::store16(out + k, O::windowed(O::load16(in + k), O::load16(window + k)));
        for (; k < n; ++k)
            out[k] = static_cast<int16_t>((static_cast<int32_t>(in[k]) * window[k]) >> 15);
    }

    TOVRA_LANES_INLINE static void overlapAdd(int16_t *overlap, const int16_t *frame, int32_t offset,
                                              int32_t n, int16_t *out) noexcept {
        int32_t k = 0;
        for (; k + 2 * L <= n; k += 2 * L) {
            O::store16(out + k, O::addSat16(O::load16(frame + k), O::load16(overlap + k)));
            O::store16(overlap + k, O::load16(frame + offset + k));
        }
        for (; k < n; ++k) {
            out[k] = fx::sat16(static_cast<int32_t>(frame[k]) + overlap[k]);
            overlap[k] = frame[offset + k];
        }
    }

    // As denormalise, then windowPost, then overlapAdd.
    TOVRA_LANES_INLINE static void synthesise(const int32_t *tb, int16_t e, const int16_t *window,
                                              int32_t half, int16_t *overlap, int16_t *out) noexcept {
        int32_t head = 0;
        O::withDenormalise(e, [&](auto denorm) TOVRA_LANES_INLINE_LAMBDA {
            int32_t k = 0;
            for (; k + 2 * L <= half; k += 2 * L) {
                const I16 y = O::windowed(denorm(tb + 2 * k), O::load16(window + k));
                O::store16(out + k, O::addSat16(y, O::load16(overlap + k)));
            }
            head = k;
            for (k = 0; k + 2 * L <= half; k += 2 * L)
                O::store16(overlap + k, O::windowed(denorm(tb + 2 * (half + k)), O::load16(window + half + k)));
        });
        synthesiseFrom(tb, e, window, half, head, overlap, out);
    }
};

}  // namespace tovra::pipeline
