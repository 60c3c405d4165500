// Pre-processing of each input frame: the optional second-order high-pass
// filter, framing with the previous frame (50 % overlap) and the analysis
// window, written as complex values with zero imaginary parts.
#include <array>
#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "pipeline/analysis.h"
#include "pipeline/frame_kernels.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

namespace {

// One step of the direct-form recursion in Q12 with a 32-bit accumulator
// history: the new Q16 accumulator from the input and the two previous
// inputs and accumulators. The B taps are halved (the output is doubled).
struct HighPassTaps {
    int64_t a1, a2;
    int32_t b0, b1, b2;
};

[[nodiscard]] inline int32_t highPassStep(const HighPassTaps &t, int32_t x0, int32_t x1,
                                          int32_t x2, int64_t y1, int64_t y2) noexcept {
    const int32_t fir = t.b0 * x0 + t.b1 * x1 + t.b2 * x2;  // Q12, |fir| < 2^28
    const int64_t acc = t.a1 * y1 + t.a2 * y2 + static_cast<int64_t>(fir) * 65536;  // Q28
    return low32((acc + 2048) >> 12);  // Q16, wraps as int32
}

// The recursion alone stays sequential; the output rounding, which nothing
// feeds back from, runs afterwards over the whole frame as a block kernel.
// The loop takes two samples per turn so that the histories swap roles
// instead of being moved.
void highPass(Tovra_ANR_State *st, const int16_t *in, int16_t *out, int32_t n) {
    const HighPassTaps t{st->hpfCoefA[1], st->hpfCoefA[2], st->hpfCoefB[0], st->hpfCoefB[1],
                         st->hpfCoefB[2]};
    int32_t x1 = st->hpfInHist[0], x2 = st->hpfInHist[1];
    int64_t y1 = st->hpfOutHist[0], y2 = st->hpfOutHist[1];
    std::array<int32_t, TOVRA_ANR_MAX_FRAME> y;
    int32_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const int32_t xa = in[i], xb = in[i + 1];
        const int32_t ya = highPassStep(t, xa, x1, x2, y1, y2);
        const int32_t yb = highPassStep(t, xb, xa, x1, ya, y1);
        y[i] = ya;
        y[i + 1] = yb;
        x2 = xa;
        x1 = xb;
        y2 = ya;
        y1 = yb;
    }
    if (i < n) {
        const int32_t x0 = in[i];
        const int32_t y0 = highPassStep(t, x0, x1, x2, y1, y2);
        y[i] = y0;
        x2 = x1;
        x1 = x0;
        y2 = y1;
        y1 = y0;
    }
    tovra::pipeline::roundDoubled(y.data(), n, out);
    st->hpfInHist[0] = static_cast<int16_t>(x1);
    st->hpfInHist[1] = static_cast<int16_t>(x2);
    st->hpfOutHist[0] = static_cast<int32_t>(y1);
    st->hpfOutHist[1] = static_cast<int32_t>(y2);
}

}  // namespace

namespace tovra::pipeline {

int32_t preprocessFrame(Tovra_ANR_State *st, const int16_t *input, int32_t *timeBuffer) {
    const int32_t frameLen = st->frameLen, winLen = st->winLen, total = 2 * st->fftLen;
    const int16_t *window = st->fftWindow;
    // The analysis frame is the previous frame followed by this one; each
    // half is windowed where it lies, so neither is copied into a frame
    // buffer. The history's half goes first, before the filter overwrites it.
    const int32_t older = winLen < frameLen ? winLen : frameLen;
    int32_t width = windowComplex(st->analysisHistory, window, older, timeBuffer);

    // The whole input is consumed here, before the driver writes any output.
    if (st->hpfEnable == 1) {
        highPass(st, input, st->analysisHistory, frameLen);
    } else {
        Tovra_ipcANR_Vec_Copy_Int16(st->analysisHistory, input, frameLen);
    }
    const int32_t newer = windowComplex(st->analysisHistory, window + older, winLen - older,
                                        timeBuffer + 2 * older);
    width = newer > width ? newer : width;
    Tovra_ipcANR_Vec_Set_Int32(timeBuffer + 2 * winLen, total - 2 * winLen, 0);
    return width;
}

}  // namespace tovra::pipeline

extern "C" {

void Tovra_ipcANR_CalcWin(const int16_t *samples, const int16_t *window, int32_t n, int32_t total,
                          int32_t *out) {
    static_cast<void>(tovra::pipeline::windowComplex(samples, window, n, out));
    Tovra_ipcANR_Vec_Set_Int32(out + 2 * n, total - 2 * n, 0);
}

void Tovra_ipcANR_PreProcess(Tovra_ANR_State *st, const int16_t *input, int32_t *timeBuffer) {
    static_cast<void>(tovra::pipeline::preprocessFrame(st, input, timeBuffer));
}

}  // extern "C"
