// SPDX-License-Identifier: BSD-3-Clause
// The x86 load-time choice of the spectrum stages' kernels with an AVX2
// version (fixedpoint/kernel_dispatch.h).
#include "fixedpoint/kernel_dispatch.h"
#include "spectrum/analysis_kernels.h"

namespace tovra::spectrum {
TOVRA_X86_DISPATCH(TOVRA_SPECTRUM_KERNELS)
}  // namespace tovra::spectrum
