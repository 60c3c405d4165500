/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * The engine's current noise estimate as a level in dBFS, read from an
 * instance's state record.
 */
#ifndef ANR_NOISE_FLOOR_H
#define ANR_NOISE_FLOOR_H

#include <tovra_anr/tovra_anr_stages.h>

/* Level reported before the engine has any estimate (all bands at zero). */
#define ANR_NOISE_FLOOR_SILENT_DB (-120.0)

/*
 * Mean power of the noise the instance has estimated, relative to the square
 * of full scale (32768), summed over its bands (94 Hz up to half the rate);
 * 0 before the first estimate.
 */
double anr_noise_power(const Tovra_ANR_State *state);

/* A mean power relative to full scale in dBFS, never below ANR_NOISE_FLOOR_SILENT_DB. */
double anr_power_to_dbfs(double power);

#endif /* ANR_NOISE_FLOOR_H */
