// SPDX-License-Identifier: BSD-3-Clause
// The x86 load-time choice of the fixed-point primitives' kernels with an
// AVX2 version (fixedpoint/kernel_dispatch.h).
#include "fixedpoint/fixedpoint_kernels.h"
#include "fixedpoint/kernel_dispatch.h"

namespace tovra::fx {
TOVRA_X86_DISPATCH(TOVRA_FIXEDPOINT_KERNELS)
}  // namespace tovra::fx
