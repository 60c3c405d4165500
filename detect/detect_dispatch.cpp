// SPDX-License-Identifier: BSD-3-Clause
// The x86 load-time choice of the detectors' kernels with an AVX2 version
// (fixedpoint/kernel_dispatch.h).
#include "detect/detect_kernels.h"
#include "fixedpoint/kernel_dispatch.h"

namespace tovra::detect {
TOVRA_X86_DISPATCH(TOVRA_DETECT_KERNELS)
}  // namespace tovra::detect
