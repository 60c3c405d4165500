// SPDX-License-Identifier: BSD-3-Clause
// Plain loops of the stable-tone detector's log spectrum and valley search
// and of the first frame detector's band levels, which take the same
// logarithm: the reference of every vector version (log_levels_<isa>.cpp).
// The vector versions take four or eight values a step and the plain loop
// for the rest; on processors with AVX2 the SSE2 versions give way, at load
// time, to eight-lane ones (log_levels_avx2.cpp).
#include "detect/log_levels.h"

#include <cstdint>

#include "detect/band_levels.h"
#include "detect/detect_kernels.h"

namespace tovra::detect {

void bandLevelsPlain(const int32_t *magnitude, int32_t *level, int32_t count) noexcept {
    for (int32_t k = 0; k < count; ++k) level[k] = bandLevel(magnitude[k]);
}

void logSpectrumPlain(int32_t *prev, const int32_t *bins, int16_t *logQ10, int32_t count) noexcept {
    for (int32_t k = count - 1; k >= 0; --k) {
        int16_t exponent = 0;
        int16_t fraction = 0;  // Q15
        Tovra_ipcANR_Log2(fx::addSat32(prev[k], bins[k]), &exponent, &fraction);
        logQ10[k] = logQ10Of(exponent, fraction);
        prev[k] = bins[k];
    }
}

int32_t findValleysPlain(const int16_t *logQ10, int32_t count, int16_t *valleys) noexcept {
    int32_t n = 0;
    if (logQ10[0] < logQ10[1]) valleys[n++] = 0;
    return valleysFrom(logQ10, count, 1, valleys, n);
}

}  // namespace tovra::detect
