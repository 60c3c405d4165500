// SPDX-License-Identifier: BSD-3-Clause
// Exported power of ten and its coefficients, over the inline forms of
// fixedpoint/power_of_ten.h.
#include "fixedpoint/power_of_ten.h"

#include <cstdint>

#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

extern "C" {

const int16_t tovra_ipcanr_exp2Coef[3] = {kExp2Coef[0], kExp2Coef[1], kExp2Coef[2]};

int32_t Tovra_ipcANR_fnExp10(int32_t x) { return exp10Q31(x); }

}  // extern "C"
