// SPDX-License-Identifier: BSD-3-Clause
// Exported base-2 logarithm and its table, over the inline forms of
// fixedpoint/logarithm.h.
#include "fixedpoint/logarithm.h"

#include <cstdint>

#include "fixedpoint/table_expand.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

extern "C" {

const int32_t g_iAnrLog2Tab[32] = {TOVRA_EXPAND_32(kLog2Tab, 0)};

void Tovra_ipcANR_Log2(int32_t x, int16_t *exponent, int16_t *fraction) {
    const Log2Split r = log2Split(x);
    *exponent = r.exponent;
    *fraction = r.fraction;
}

}  // extern "C"
