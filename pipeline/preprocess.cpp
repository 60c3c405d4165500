// Pre-processing of each input frame: the optional second-order high-pass
// filter, framing with the previous frame (50 % overlap) and the analysis
// window, written as complex values with zero imaginary parts.
#include <array>

#include "fixedpoint/basic_ops.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

namespace {

// Direct-form filter in Q12 with a 32-bit accumulator history. The B taps are
// halved, so the output is doubled with saturation and rounded to 16 bits.
void highPass(Tovra_ANR_State *st, const int16_t *in, int16_t *out, int32_t n) {
    const int32_t a1 = st->hpfCoefA[1], a2 = st->hpfCoefA[2];
    const int32_t b0 = st->hpfCoefB[0], b1 = st->hpfCoefB[1], b2 = st->hpfCoefB[2];
    int32_t x1 = st->hpfInHist[0], x2 = st->hpfInHist[1];
    int32_t y1 = st->hpfOutHist[0], y2 = st->hpfOutHist[1];
    for (int32_t i = 0; i < n; ++i) {
        const int32_t x0 = in[i];
        const int32_t fir = b0 * x0 + b1 * x1 + b2 * x2;  // Q12, |fir| < 2^28
        const int64_t acc = static_cast<int64_t>(a1) * y1 + static_cast<int64_t>(a2) * y2 +
                            static_cast<int64_t>(fir) * 65536;  // Q28
        const int32_t y0 = low32((acc + 2048) >> 12);             // Q16, wraps as int32
        // Double (saturating), round to the upper 16 bits (saturating at the top).
        out[i] = static_cast<int16_t>(addSat32(shlSat32(y0, 1), 32768) >> 16);
        x2 = x1;
        x1 = x0;
        y2 = y1;
        y1 = y0;
    }
    st->hpfInHist[0] = static_cast<int16_t>(x1);
    st->hpfInHist[1] = static_cast<int16_t>(x2);
    st->hpfOutHist[0] = y1;
    st->hpfOutHist[1] = y2;
}

}  // namespace

extern "C" {

void Tovra_ipcANR_CalcWin(const int16_t *samples, const int16_t *window, int32_t n, int32_t total,
                          int32_t *out) {
    for (int32_t k = 0; k < n; ++k) {
        // Q0 * Q15 doubled -> Q16; only -32768 * -32768 would saturate.
        out[2 * k] = sat32(2 * static_cast<int64_t>(samples[k]) * window[k]);
        out[2 * k + 1] = 0;
    }
    Tovra_ipcANR_Vec_Set_Int32(out + 2 * n, total - 2 * n, 0);
}

void Tovra_ipcANR_PreProcess(Tovra_ANR_State *st, const int16_t *input, int32_t *timeBuffer) {
    const int32_t frameLen = st->frameLen;
    std::array<int16_t, 2 * TOVRA_ANR_MAX_FRAME> analysisFrame;
    int16_t *current = analysisFrame.data() + frameLen;

    // The whole input is consumed here, before the driver writes any output.
    if (st->hpfEnable == 1) {
        highPass(st, input, current, frameLen);
    } else {
        Tovra_ipcANR_Vec_Copy_Int16(current, input, frameLen);
    }
    Tovra_ipcANR_Vec_Copy_Int16(analysisFrame.data(), st->analysisHistory, frameLen);
    Tovra_ipcANR_Vec_Copy_Int16(st->analysisHistory, current, frameLen);

    Tovra_ipcANR_CalcWin(analysisFrame.data(), st->fftWindow, st->winLen, 2 * st->fftLen,
                         timeBuffer);
}

}  // extern "C"
