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

NoiseFloorMeter::Floor NoiseFloorMeter::measure(size_t skip) const {
    const size_t all = frames();
    const size_t first = std::min(skip, all);
    const size_t n = all - first;
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), first);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return input_[a] < input_[b]; });
    const size_t k = std::max<size_t>(1, n / 10);
    double in = 0.0, out = 0.0;
    const size_t used = std::min(k, n);
    for (size_t i = 0; i < used; ++i) {
        in += input_[order[i]];
        out += output_[order[i]];
    }
    const double d = used ? static_cast<double>(used) : 1.0;
    return {dbfs(in / d), dbfs(out / d), used};
}

}  // namespace anr_tool
