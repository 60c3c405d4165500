// SPDX-License-Identifier: BSD-3-Clause
// The plain sum under the noise energy of noise_energy.h: the reference of
// every vector version (noise_energy_<isa>.cpp).
#include "gain/noise_energy.h"

#include <cstdint>

#include "gain/gain_kernels.h"

namespace tovra::gain {

uint64_t noiseEnergySumPlain(const int32_t *noise, int32_t n) noexcept {
    uint64_t acc = 0;
    for (int32_t b = 0; b < n; ++b) acc += energyTerm(noise[b], b);
    return acc;
}

}  // namespace tovra::gain
