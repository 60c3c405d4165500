/* SPDX-License-Identifier: BSD-3-Clause */
// Synthesis helpers of the frame driver that are not exported: the
// de-normalisation of the inverse transform's real parts is the kernel
// denormalise of frame_kernels.h.
#pragma once

#include "pipeline/frame_kernels.h"
