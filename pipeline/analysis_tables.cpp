// SPDX-License-Identifier: BSD-3-Clause
// Exported filter and window tables of the analysis-synthesis path.
#include "pipeline/analysis_tables.h"

#include "fixedpoint/table_expand.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::tables;

extern "C" {

const int16_t tovra_ipcanr_hpFilterCoefA_8k[3] = {kHpfCoefA8k[0], kHpfCoefA8k[1], kHpfCoefA8k[2]};
const int16_t tovra_ipcanr_hpFilterCoefB_8k[3] = {kHpfCoefB8k[0], kHpfCoefB8k[1], kHpfCoefB8k[2]};
const int16_t tovra_ipcanr_hpFilterCoefA_16k[3] = {kHpfCoefA16k[0], kHpfCoefA16k[1],
                                                   kHpfCoefA16k[2]};
const int16_t tovra_ipcanr_hpFilterCoefB_16k[3] = {kHpfCoefB16k[0], kHpfCoefB16k[1],
                                                   kHpfCoefB16k[2]};

const int16_t tovra_ipcanr_fftWinCoef_16k[320] = {TOVRA_EXPAND_320(kWindow16k)};
const int16_t tovra_ipcanr_fftWinCoef_8k[160] = {TOVRA_EXPAND_160(kWindow8k)};

}  // extern "C"
