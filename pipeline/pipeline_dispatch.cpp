// SPDX-License-Identifier: BSD-3-Clause
// The x86 load-time choice of the analysis-synthesis kernels with an AVX2
// version (fixedpoint/kernel_dispatch.h).
#include "fixedpoint/kernel_dispatch.h"
#include "pipeline/frame_kernels.h"

namespace tovra::pipeline {
TOVRA_X86_DISPATCH(TOVRA_FRAME_KERNELS)
}  // namespace tovra::pipeline
