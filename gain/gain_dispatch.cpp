// SPDX-License-Identifier: BSD-3-Clause
// The x86 load-time choice of the gain stages' kernels with an AVX2 version
// (fixedpoint/kernel_dispatch.h).
#include "fixedpoint/kernel_dispatch.h"
#include "gain/gain_kernels.h"

namespace tovra::gain {
TOVRA_X86_DISPATCH(TOVRA_GAIN_KERNELS)
}  // namespace tovra::gain
