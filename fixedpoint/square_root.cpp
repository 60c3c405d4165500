// SPDX-License-Identifier: BSD-3-Clause
// Exported square root and its vector form over the inline forms of
// fixedpoint/square_root.h.
#include "fixedpoint/square_root.h"

#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

extern "C" {

const uint16_t tovra_ipcanr_sqrt_table[25] = {
    kSqrtTable[0],  kSqrtTable[1],  kSqrtTable[2],  kSqrtTable[3],  kSqrtTable[4],
    kSqrtTable[5],  kSqrtTable[6],  kSqrtTable[7],  kSqrtTable[8],  kSqrtTable[9],
    kSqrtTable[10], kSqrtTable[11], kSqrtTable[12], kSqrtTable[13], kSqrtTable[14],
    kSqrtTable[15], kSqrtTable[16], kSqrtTable[17], kSqrtTable[18], kSqrtTable[19],
    kSqrtTable[20], kSqrtTable[21], kSqrtTable[22], kSqrtTable[23], kSqrtTable[24]};

int32_t Tovra_ipcANR_sqrt_lut(int32_t x) { return sqrtLut(x); }

// From the last element down, each output from its own input only, so the
// arrays may be the same. The engine calls it with one element and a shift of
// 9: a non-negative shift floors, and a root (0..2^31 - 1) shifted by 31 or
// more is 0.
void Tovra_ipcANR_vec_sqrt32(const int32_t *input, int16_t shift, int32_t count, int32_t *output) {
    if (count == 1 && shift >= 0) {  // the engine's call, without the loop
        *output = sqrtLut(*input) >> (shift > 31 ? 31 : shift);
        return;
    }
    if (shift >= 0) {
        const int s = shift > 31 ? 31 : shift;
        for (int32_t i = count - 1; i >= 0; --i) output[i] = sqrtLut(input[i]) >> s;
        return;
    }
    for (int32_t i = count - 1; i >= 0; --i) output[i] = lShr(sqrtLut(input[i]), shift);
}

}  // extern "C"
