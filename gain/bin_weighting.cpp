// SPDX-License-Identifier: BSD-3-Clause
// The plain bin weighting of bin_weighting.h: the reference of every vector
// version (bin_weighting_<isa>.cpp).
#include "gain/bin_weighting.h"

#include <cstddef>
#include <cstdint>

#include "gain/gain_kernels.h"

namespace tovra::gain {

// spectrum: fftLen interleaved complex bins (fftLen even, at least 2);
// binGain: fftLen / 2 + 1 gains.
void weightSpectrumPlain(std::span<int32_t> spectrum,
                                std::span<const int16_t> binGain) noexcept {
    const auto n = spectrum.size() / 2;
    const auto h = n / 2;
    weightBin(&spectrum[0], binGain[0]);
    for (std::size_t k = 1; k < h; ++k) {
        weightBin(&spectrum[2 * k], binGain[k]);
        weightBin(&spectrum[2 * (n - k)], binGain[k]);
    }
    weightBin(&spectrum[2 * h], binGain[h]);
}

}  // namespace tovra::gain
