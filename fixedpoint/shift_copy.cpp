// SPDX-License-Identifier: BSD-3-Clause
// Exported 32-bit shifts, vector copies and fills, and the minimum of an
// int32 array: thin C entry points over the arithmetic in basic_ops.h and
// the fill and minimum kernels (array_kernels.cpp and its vector versions).
#include <cstring>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/fixedpoint_kernels.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

static_assert(lShl(1073741823, 1) == 2147483646);
static_assert(lShl(1073741824, 1) == kMax32);
static_assert(lShl(-1073741825, 1) == kMin32);
static_assert(lShl(1, 31) == kMax32 && lShl(-1, 31) == kMin32 && lShl(0, 32767) == 0);
static_assert(lShr(-3, 1) == -2 && lShr(-5, 40) == -1 && lShl(-5, -31) == -1);
static_assert(lShr(1073741824, -1) == kMax32);

extern "C" {

int32_t ipcanr_L_shl(int32_t x, int16_t n) { return lShl(x, n); }

int32_t ipcanr_L_shr(int32_t x, int16_t n) { return lShr(x, n); }

// Copies are defined for non-overlapping areas only, so memcpy serves; it
// moves 16-byte blocks with vector loads and stores on both targets.
void Tovra_ipcANR_Vec_Copy_Int16(int16_t *dst, const int16_t *src, int32_t count) {
    if (count > 0) std::memcpy(dst, src, static_cast<size_t>(count) * sizeof(int16_t));
}

void Tovra_ipcANR_Vec_Copy_Int32(int32_t *dst, const int32_t *src, int32_t count) {
    if (count > 0) std::memcpy(dst, src, static_cast<size_t>(count) * sizeof(int32_t));
}

void Tovra_ipcANR_Vec_Set_Int16(int16_t *dst, int32_t count, int16_t value) {
    setInt16(dst, count, value);
}

void Tovra_ipcANR_Vec_Set_Int32(int32_t *dst, int32_t count, int32_t value) {
    setInt32(dst, count, value);
}

void Tovra_ipcANR_vecMinInt32(const int32_t *x, int32_t count, int32_t *minOut) {
    *minOut = minInt32(x, count);
}

}  // extern "C"
