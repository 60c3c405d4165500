/* SPDX-License-Identifier: BSD-3-Clause */
// The gain stages' kernel list, in the form of fixedpoint/kernel_list.h: the
// sum under the gain rule's noise energy (noise_energy.h), the gain rule's
// per-band steps (gain_rule_bands.h) and the bin weighting
// (bin_weighting.h). The plain loops (<kernel>.cpp) are the reference; the
// vector versions (<kernel>_<isa>.cpp) give the same results for every
// input.
#pragma once

#include <cstdint>
#include <span>

#include "fixedpoint/kernel_list.h"
#include "gain/gain_rule_bands.h"

// X(result, name, (parameters), (arguments), ARM, X86, WIDE, WASM)
#define TOVRA_GAIN_KERNELS(X)                                                                    \
    X(uint64_t, noiseEnergySum, (const int32_t *noise, int32_t n), (noise, n), Neon, Plain, Avx2,  \
      Simd128)                                                                                  \
    X(void, gainRuleBands,                                                                      \
      (const int16_t *snr, int32_t n, const GainRuleFrame &frame, int16_t *factor, int16_t *gain), \
      (snr, n, frame, factor, gain), Neon, Plain, Avx2, Plain)                                  \
    X(void, weightSpectrum, (std::span<int32_t> spectrum, std::span<const int16_t> binGain),    \
      (spectrum, binGain), Neon, Sse2, Avx2, Simd128)

namespace tovra::gain {

TOVRA_GAIN_KERNELS(TOVRA_KERNEL_DECLARE)
TOVRA_GAIN_KERNELS(TOVRA_KERNEL_CALL)

}  // namespace tovra::gain
