// SPDX-License-Identifier: BSD-3-Clause
// Noise-floor measurement of anr-denoise; see noise_floor.h.
#include "noise_floor.h"

#include <algorithm>
#include <cmath>

namespace anr_tool {
namespace {

constexpr double kFullScale = 32768.0;
constexpr double kSilenceDbfs = -120.0;

double meanSquare(const int16_t* samples, size_t count) {
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return count ? sum / static_cast<double>(count) : 0.0;
}

double dbfs(double meanSq) {
    const double p = meanSq / (kFullScale * kFullScale);
    return p > 0.0 ? std::max(10.0 * std::log10(p), kSilenceDbfs) : kSilenceDbfs;
}

}  // namespace

void NoiseFloorMeter::Histogram::add(double inputPower, double outputPower) {
    // 16-bit frames lie between -120 (and silence) and 0 dBFS.
    const double bin = std::floor((dbfs(inputPower) - kSilenceDbfs) * 100.0);
    const auto b = static_cast<size_t>(std::clamp(bin, 0.0, double{kBins - 1}));
    ++count[b];
    input[b] += inputPower;
    output[b] += outputPower;
    ++frames;
}

NoiseFloorMeter::Floor NoiseFloorMeter::Histogram::quietestTenth() const {
    const uint64_t want = frames == 0 ? 0 : std::max<uint64_t>(1, frames / 10);
    uint64_t taken = 0;
    double in = 0.0, out = 0.0;
    for (size_t b = 0; b < count.size() && taken < want; ++b) {
        if (count[b] == 0) continue;
        const uint64_t take = std::min(count[b], want - taken);
        const double share = static_cast<double>(take) / static_cast<double>(count[b]);
        in += input[b] * share;
        out += output[b] * share;
        taken += take;
    }
    const double d = taken ? static_cast<double>(taken) : 1.0;
    return {dbfs(in / d), dbfs(out / d), static_cast<size_t>(taken)};
}

void NoiseFloorMeter::addInputFrame(const int16_t* samples, size_t count) {
    if (pendingCount_ == pending_.size()) {  // never with a one-frame delay; keep the newest
        std::copy(pending_.begin() + 1, pending_.end(), pending_.begin());
        --pendingCount_;
    }
    pending_[pendingCount_++] = meanSquare(samples, count);
}

void NoiseFloorMeter::addOutputFrame(const int16_t* samples, size_t count) {
    if (pendingCount_ == 0) return;
    const double in = pending_[0];
    std::copy(pending_.begin() + 1, pending_.begin() + static_cast<std::ptrdiff_t>(pendingCount_),
              pending_.begin());
    --pendingCount_;
    const double out = meanSquare(samples, count);
    if (all_.frames >= settleFrames_) settled_.add(in, out);
    all_.add(in, out);
}

}  // namespace anr_tool
