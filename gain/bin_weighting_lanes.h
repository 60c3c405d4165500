/* SPDX-License-Identifier: BSD-3-Clause */
// The bin weighting's two passes, written once over an instruction set's
// run of bins: included by bin_weighting_<isa>.cpp after each has defined,
// in an unnamed namespace, weightRun<kDescending>(bins, gains, count) (as
// weightRunPlain of bin_weighting.h).
#pragma once

#include <cstdint>
#include <span>

#include "gain/bin_weighting.h"

namespace tovra::gain {
namespace {

// Bins 0..h with gains 0..h, then bins h+1..n-1 with gains h-1 down to 1.
inline void weightSpectrumRuns(std::span<int32_t> spectrum, std::span<const int16_t> binGain) noexcept {
    const auto n = spectrum.size() / 2;
    const auto h = n / 2;
    weightRun<false>(spectrum.data(), binGain.data(), h + 1);
    if (h >= 2) weightRun<true>(spectrum.data() + 2 * (h + 1), binGain.data() + (h - 1), h - 1);
}

}  // namespace
}  // namespace tovra::gain
