// Pre-processing of each input frame: the optional second-order high-pass
// filter, framing with the previous frame (50 % overlap) and the analysis
// window, written as complex values with zero imaginary parts. The driver
// takes the window products compact, with their peak, and lays them out
// itself (analysis.h).
#include <array>
#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "pipeline/analysis.h"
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
void highPass(Tovra_ANR_State *st, const int16_t *in, int16_t *out, int32_t n) {
    const int64_t a1 = st->hpfCoefA[1], a2 = st->hpfCoefA[2];
    int64_t y1 = st->hpfOutHist[0], y2 = st->hpfOutHist[1];
    std::array<int32_t, TOVRA_ANR_MAX_FRAME> y;  // fir * 16, then the accumulators
    tovra::pipeline::highPassFir(in, n, st->hpfInHist, st->hpfCoefB, y.data());
    // Two samples per turn, so that the histories swap roles instead of moving.
    int32_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const int32_t ya = addWrap32(low32((a1 * y1 + a2 * y2 + 2048) >> 12), y[i]);
        const int32_t yb = addWrap32(low32((a1 * ya + a2 * y1 + 2048) >> 12), y[i + 1]);
        y[i] = ya;
        y[i + 1] = yb;
        y2 = ya;
        y1 = yb;
    }
    if (i < n) {
        const int32_t y0 = addWrap32(low32((a1 * y1 + a2 * y2 + 2048) >> 12), y[i]);
        y[i] = y0;
        y2 = y1;
        y1 = y0;
    }
    tovra::pipeline::roundDoubled(y.data(), n, out);
    if (n >= 2) {
        st->hpfInHist[0] = in[n - 1];
        st->hpfInHist[1] = in[n - 2];
    } else if (n == 1) {
        st->hpfInHist[1] = st->hpfInHist[0];
        st->hpfInHist[0] = in[0];
    }
    st->hpfOutHist[0] = static_cast<int32_t>(y1);
    st->hpfOutHist[1] = static_cast<int32_t>(y2);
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
