// Noise-floor measurement of anr-denoise.
#include "noise_floor.h"

#include <algorithm>
#include <cmath>
#include <numeric>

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

void NoiseFloorMeter::addInputFrame(const int16_t* samples, size_t count) {
    input_.push_back(meanSquare(samples, count));
}

void NoiseFloorMeter::addOutputFrame(const int16_t* samples, size_t count) {
    output_.push_back(meanSquare(samples, count));
}

NoiseFloorMeter::Floor NoiseFloorMeter::measure() const {
    const size_t n = std::min(input_.size(), output_.size());
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return input_[a] < input_[b]; });
    const size_t k = std::max<size_t>(1, n / 10);
    double in = 0.0, out = 0.0;
    for (size_t i = 0; i < k && i < n; ++i) {
        in += input_[order[i]];
        out += output_[order[i]];
    }
    return {dbfs(in / static_cast<double>(k)), dbfs(out / static_cast<double>(k)), k};
}

}  // namespace anr_tool
