/* SPDX-License-Identifier: BSD-3-Clause */
// The bin weighting's two passes, written once over an instruction set's
// run of bins: included by bin_weighting_<isa>.cpp (but NEON's, which picks
// one of two runs per call) after each has defined, in an unnamed namespace,
// weightRun<kDescending>(bins, gains, count) (as weightRunPlain of
// bin_weighting.h).
#pragma once

#include <cstdint>
#include <span>

#include "gain/bin_weighting.h"

namespace tovra::gain {
namespace {

// Bins 0..h-1 with gains 0..h-1, then bins h..n-1 with gains h down to 1:
// two runs of h bins, whole vectors at the engine's lengths.
inline void weightSpectrumRuns(std::span<int32_t> spectrum, std::span<const int16_t> binGain) noexcept {
    const auto h = spectrum.size() / 4;
    weightRun<false>(spectrum.data(), binGain.data(), h);
    weightRun<true>(spectrum.data() + 2 * h, binGain.data() + h, h);
}

}  // namespace
}  // namespace tovra::gain
