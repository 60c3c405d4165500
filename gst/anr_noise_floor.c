/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * Noise floor in dBFS from the noise estimate of an instance.
 *
 * noiseMagnitude[b] is in the units of the band magnitudes: the RMS of the
 * spectrum magnitude over the band's bins, |Y_k| for Y the unscaled DFT of
 * the sine-windowed analysis frame, times 8 at 8 kHz (256 points, 80-sample
 * frames) and 4 at 16 kHz (512 points, 160). By Parseval, a stationary
 * signal of variance s^2 puts N * s^2 * (sum of the squared window) =
 * N * s^2 * frameLen into all N bins together, half of it into the bins
 * below half the rate; so s^2 = 2 * sum_b(width_b * (noise_b / c)^2) /
 * (N * frameLen).
 */
#include "anr_noise_floor.h"

#include <math.h>

double anr_noise_power(const Tovra_ANR_State *state)
{
    const int sixteen = state->rateFlag == 1;
    const double scale = sixteen ? 4.0 : 8.0;
    const double points = sixteen ? 512.0 : 256.0;
    const double frame = sixteen ? 160.0 : 80.0;
    double sum = 0.0;
    for (int32_t b = 0; b < state->bandCount && b < TOVRA_ANR_MAX_BANDS; ++b) {
        const double width = (double)(usBarkId_16k[b + 1] - usBarkId_16k[b]);
        const double m = (double)state->noiseMagnitude[b] / scale;
        sum += width * m * m;
    }
    return 2.0 * sum / (points * frame) / (32768.0 * 32768.0);
}

double anr_power_to_dbfs(double power)
{
    const double floor_power = pow(10.0, ANR_NOISE_FLOOR_SILENT_DB / 10.0);
    if (!(power > floor_power)) return ANR_NOISE_FLOOR_SILENT_DB;
    return 10.0 * log10(power);
}
