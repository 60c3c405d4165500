// SPDX-License-Identifier: BSD-3-Clause
// Plain loops of the analysis-synthesis kernels: the reference that the
// vector versions must match element for element.
#include "pipeline/frame_kernels.h"

#include "fixedpoint/basic_ops.h"

using namespace tovra::fx;

namespace tovra::pipeline {

int32_t peakWidthPlain(const int32_t *x, int32_t count) noexcept {
    int32_t m = 0;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t a = absSat32(x[k]);
        m = a > m ? a : m;
    }
    return widthOf(m);
}

int32_t peakWidthRealPlain(const int32_t *x, int32_t n) noexcept {
    int32_t m = 0;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t a = absSat32(x[2 * k]);
        m = a > m ? a : m;
    }
    return widthOf(m);
}

void scaleBlockPlain(int32_t *x, int32_t count, int32_t s) noexcept {
    for (int32_t k = 0; k < count; ++k) x[k] = scalePow2(x[k], s);
}

void scaleRealPlain(int32_t *x, int32_t n, int32_t s) noexcept {
    for (int32_t k = 0; k < n; ++k) x[2 * k] = scalePow2(x[2 * k], s);
}

void windowComplexPlain(const int16_t *samples, const int16_t *window, int32_t n,
                        int32_t *out) noexcept {
    for (int32_t k = 0; k < n; ++k) {
        out[2 * k] = sat32(2 * static_cast<int64_t>(samples[k]) * window[k]);  // Q16
        out[2 * k + 1] = 0;
    }
}

int32_t windowProductsPlain(const int16_t *samples, const int16_t *window, int32_t n,
                            int32_t *out) noexcept {
    int32_t m = 0;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t p = sat32(2 * static_cast<int64_t>(samples[k]) * window[k]);  // Q16
        out[k] = p;
        const int32_t a = absSat32(p);
        m = a > m ? a : m;
    }
    return widthOf(m);
}

void interleaveScaledPlain(const int32_t *re, int32_t n, int32_t s, int32_t *out) noexcept {
    for (int32_t k = 0; k < n; ++k) {
        out[2 * k] = scalePow2(re[k], s);
        out[2 * k + 1] = 0;
    }
}

void highPassFirPlain(const int16_t *in, int32_t n, const int16_t *hist, const int16_t *b,
                      int32_t *out) noexcept {
    // Unsigned arithmetic: the result is defined modulo 2^32 for any taps.
    const auto b0 = static_cast<uint32_t>(b[0]), b1 = static_cast<uint32_t>(b[1]),
               b2 = static_cast<uint32_t>(b[2]);
    auto x1 = static_cast<uint32_t>(hist[0]), x2 = static_cast<uint32_t>(hist[1]);
    for (int32_t i = 0; i < n; ++i) {
        const auto x0 = static_cast<uint32_t>(in[i]);
        out[i] = static_cast<int32_t>((b0 * x0 + b1 * x1 + b2 * x2) << 4);
        x2 = x1;
        x1 = x0;
    }
}

void roundDoubledPlain(const int32_t *y, int32_t n, int16_t *out) noexcept {
    for (int32_t k = 0; k < n; ++k)
        out[k] = static_cast<int16_t>(addSat32(shlSat32(y[k], 1), 32768) >> 16);
}

void denormalisePlain(const int32_t *in, int16_t e, int32_t count, int16_t *out) noexcept {
    for (int32_t k = 0; k < count; ++k) out[k] = sat16(lShr(in[2 * k], e));
}

void windowPostPlain(const int16_t *in, const int16_t *window, int32_t n, int16_t *out) noexcept {
    // Q0 * Q15 >> 15 -> Q0, keeping bits 15..30 of the product.
    for (int32_t k = 0; k < n; ++k)
        out[k] = static_cast<int16_t>((static_cast<int32_t>(in[k]) * window[k]) >> 15);
}

void overlapAddPlain(int16_t *overlap, const int16_t *frame, int32_t offset, int32_t n,
                     int16_t *out) noexcept {
    for (int32_t k = 0; k < n; ++k) {
        out[k] = sat16(static_cast<int32_t>(frame[k]) + overlap[k]);
        overlap[k] = frame[offset + k];
    }
}

namespace {

// One synthesised sample: de-normalised, then windowed (Q0 * Q15 >> 15).
[[nodiscard]] constexpr int16_t synthSample(int32_t x, int16_t e, int16_t w) noexcept {
    return static_cast<int16_t>((static_cast<int32_t>(sat16(lShr(x, e))) * w) >> 15);
}

}  // namespace

void synthesiseFrom(const int32_t *timeBuffer, int16_t e, const int16_t *window, int32_t half,
                    int32_t from, int16_t *overlap, int16_t *out) noexcept {
    for (int32_t k = from; k < half; ++k)
        out[k] = sat16(static_cast<int32_t>(synthSample(timeBuffer[2 * k], e, window[k])) + overlap[k]);
    for (int32_t k = from; k < half; ++k)
        overlap[k] = synthSample(timeBuffer[2 * (half + k)], e, window[half + k]);
}

void synthesisePlain(const int32_t *timeBuffer, int16_t e, const int16_t *window, int32_t half,
                     int16_t *overlap, int16_t *out) noexcept {
    synthesiseFrom(timeBuffer, e, window, half, 0, overlap, out);
}

}  // namespace tovra::pipeline
