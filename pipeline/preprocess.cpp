// SPDX-License-Identifier: BSD-3-Clause
// Pre-processing of each input frame: the optional second-order high-pass
// filter, framing with the previous frame (50 % overlap) and the analysis
// window, written as complex values with zero imaginary parts. The driver
// takes the window products compact, with their peak, and lays them out
// itself (analysis.h).
#include <array>
#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "pipeline/analysis.h"
#include "pipeline/analysis_tables.h"
#include "pipeline/frame_kernels.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

namespace {

// Direct-form filter in Q12 with a 32-bit accumulator history. The B taps are
// halved, so the output is doubled with saturation and rounded to 16 bits.
//
// The accumulator is y0 = low32((a1 y1 + a2 y2 + fir * 2^16 + 2048) >> 12)
// (Q28 -> Q16, wrapping). fir * 2^16 is a multiple of 2^12, so this is
// low32((a1 y1 + a2 y2 + 2048) >> 12) + fir * 16 modulo 2^32: the
// feed-forward part, which needs no earlier output, is worked out for the
// whole frame first by a block kernel, the recursion adds its two feedback
// taps, and the output rounding, which nothing feeds back from, runs last
// over the whole frame.

// Feedback taps read from the state, and the same taps of the engine's own
// tables as constants: a constant tap multiplies with an immediate operand on
// x86-64, which spares the register copies of the two-operand multiply.
struct RuntimeTaps {
    int32_t a1, a2;
};
template <int16_t A1, int16_t A2>
struct TableTaps {
    static constexpr int32_t a1 = A1, a2 = A2;
};

// The recursion over the feed-forward sums y[0..n), in place. The history and
// taps are 32-bit values widened only in the products, so each tap is one
// 32 x 32 -> 64-bit multiply-add (smaddl on aarch64) with no widening of the
// history, and the rounding constant starts the sum.
template <class Taps>
void feedback(Taps taps, int32_t *y, int32_t n, int32_t &y1, int32_t &y2) noexcept {
    const auto step = [taps](int32_t fir, int32_t yPrev, int32_t yPrev2) {
        const int64_t acc = int64_t{2048} + int64_t{taps.a1} * yPrev + int64_t{taps.a2} * yPrev2;
#if defined(__aarch64__)
        // One 64-bit add of the shifted sum: the same low 32 bits.
        return low32(int64_t{fir} + (acc >> 12));
#else
        return addWrap32(low32(acc >> 12), fir);
#endif
    };
    // Eight samples per turn (both frame lengths are multiples of eight), so
    // that the histories rotate through named values instead of moving and
    // the loads and stores go in pairs.
    int32_t p1 = y1, p2 = y2, i = 0;
    for (; i + 8 <= n; i += 8) {
        const int32_t ya = step(y[i], p1, p2);
        const int32_t yb = step(y[i + 1], ya, p1);
        const int32_t yc = step(y[i + 2], yb, ya);
        const int32_t yd = step(y[i + 3], yc, yb);
        const int32_t ye = step(y[i + 4], yd, yc);
        const int32_t yf = step(y[i + 5], ye, yd);
        const int32_t yg = step(y[i + 6], yf, ye);
        const int32_t yh = step(y[i + 7], yg, yf);
        y[i] = ya;
        y[i + 1] = yb;
        y[i + 2] = yc;
        y[i + 3] = yd;
        y[i + 4] = ye;
        y[i + 5] = yf;
        y[i + 6] = yg;
        y[i + 7] = yh;
        p2 = yg;
        p1 = yh;
    }
    for (; i < n; ++i) {
        const int32_t y0 = step(y[i], p1, p2);
        y[i] = y0;
        p2 = p1;
        p1 = y0;
    }
    y1 = p1;
    y2 = p2;
}

void highPass(Tovra_ANR_State *st, const int16_t *in, int16_t *out, int32_t n) {
    using tovra::tables::kHpfCoefA16k;
    using tovra::tables::kHpfCoefA8k;
    int32_t y1 = st->hpfOutHist[0], y2 = st->hpfOutHist[1];
    std::array<int32_t, TOVRA_ANR_MAX_FRAME> y;  // fir * 16, then the accumulators
    tovra::pipeline::highPassFir(in, n, st->hpfInHist, st->hpfCoefB, y.data());
    if (st->hpfCoefA == tovra_ipcanr_hpFilterCoefA_16k) {
        feedback(TableTaps<kHpfCoefA16k[1], kHpfCoefA16k[2]>{}, y.data(), n, y1, y2);
    } else if (st->hpfCoefA == tovra_ipcanr_hpFilterCoefA_8k) {
        feedback(TableTaps<kHpfCoefA8k[1], kHpfCoefA8k[2]>{}, y.data(), n, y1, y2);
    } else {
        feedback(RuntimeTaps{st->hpfCoefA[1], st->hpfCoefA[2]}, y.data(), n, y1, y2);
    }
    tovra::pipeline::roundDoubled(y.data(), n, out);
    if (n >= 2) {
        st->hpfInHist[0] = in[n - 1];
        st->hpfInHist[1] = in[n - 2];
    } else if (n == 1) {
        st->hpfInHist[1] = st->hpfInHist[0];
        st->hpfInHist[0] = in[0];
    }
    st->hpfOutHist[0] = y1;
    st->hpfOutHist[1] = y2;
}

}  // namespace

namespace tovra::pipeline {

int32_t windowedFrame(Tovra_ANR_State *st, const int16_t *input, int32_t *products) {
    const int32_t frameLen = st->frameLen, winLen = st->winLen;
    const int16_t *window = st->fftWindow;
    // The analysis frame is the previous frame followed by this one; each
    // half is windowed where it lies, so neither is copied into a frame
    // buffer. The history's half goes first, before the filter overwrites it.
    const int32_t older = winLen < frameLen ? winLen : frameLen;
    int32_t width = windowProducts(st->analysisHistory, window, older, products);

    // The whole input is consumed here, before the driver writes any output.
    if (st->hpfEnable == 1) {
        highPass(st, input, st->analysisHistory, frameLen);
    } else {
        Tovra_ipcANR_Vec_Copy_Int16(st->analysisHistory, input, frameLen);
    }
    const int32_t newer =
        windowProducts(st->analysisHistory, window + older, winLen - older, products + older);
    return newer > width ? newer : width;
}

}  // namespace tovra::pipeline

extern "C" {

void Tovra_ipcANR_CalcWin(const int16_t *samples, const int16_t *window, int32_t n, int32_t total,
                          int32_t *out) {
    tovra::pipeline::windowComplex(samples, window, n, out);
    Tovra_ipcANR_Vec_Set_Int32(out + 2 * n, total - 2 * n, 0);
}

void Tovra_ipcANR_PreProcess(Tovra_ANR_State *st, const int16_t *input, int32_t *timeBuffer) {
    std::array<int32_t, 2 * TOVRA_ANR_MAX_FRAME> products;
    static_cast<void>(tovra::pipeline::windowedFrame(st, input, products.data()));
    // Laid out as complex values with a shift of 0, which changes nothing.
    const int32_t winLen = st->winLen;
    tovra::pipeline::interleaveScaled(products.data(), winLen, 0, timeBuffer);
    Tovra_ipcANR_Vec_Set_Int32(timeBuffer + 2 * winLen, 2 * st->fftLen - 2 * winLen, 0);
}

}  // extern "C"
