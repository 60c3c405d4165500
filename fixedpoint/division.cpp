// SPDX-License-Identifier: BSD-3-Clause
// Exported division and its seed table, over the inline forms of
// fixedpoint/division.h.
#include "fixedpoint/division.h"

#include <cstdint>

#include "fixedpoint/table_expand.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

extern "C" {

const int32_t tovra_ipcanr_tab_invQ30[128] = {TOVRA_EXPAND_128(kInvQ30, 0)};

int32_t Tovra_ipcANR_L_divide_Q(int32_t num, int32_t den, int16_t q) { return divideQ(num, den, q); }

}  // extern "C"
