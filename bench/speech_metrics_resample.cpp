// SPDX-License-Identifier: BSD-3-Clause
// Rational-ratio resampling: the ratio reduced to L/M, one set of taps per
// output phase (L of them), each a Kaiser-windowed sinc sampled at that
// phase's offsets from the input samples.
#include "speech_metrics_resample.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <stdexcept>

namespace anr_measure {
namespace {

// Modified Bessel function of the first kind, order 0 (its power series;
// the terms fall fast for the arguments of a Kaiser window).
double besselI0(double x) {
    double sum = 1, term = 1;
    const double q = x * x / 4;
    for (int k = 1; k < 200 && term > 1e-17 * sum; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

}  // namespace

std::vector<double> resample(const std::vector<double>& in, int fromRate, int toRate) {
    if (fromRate <= 0 || toRate <= 0) throw std::invalid_argument("resample: rates must be positive");
    if (fromRate == toRate) return in;
    const int g = std::gcd(fromRate, toRate);
    const int64_t up = toRate / g, down = fromRate / g;

    // The filter in units of input samples: cut-off and transition width in
    // cycles per input sample, Kaiser's estimates of length and shape.
    const double lower = std::min(fromRate, toRate);
    const double cutoff = 0.5 * lower / fromRate;
    const double transition = kResampleTransition * lower / fromRate;
    const double beta = 0.1102 * (kResampleStopbandDb - 8.7);
    const double length = (kResampleStopbandDb - 7.95) / (2.285 * 2 * M_PI * transition);
    const auto half = static_cast<int64_t>(std::ceil(length / 2));
    const auto taps = static_cast<size_t>(2 * half);

    // Phase p: output time p / up input samples past an input sample i0;
    // tap k weighs input sample i0 - half + 1 + k, at distance tau from it.
    std::vector<double> table(static_cast<size_t>(up) * taps);
    const double i0Beta = besselI0(beta);
    for (int64_t p = 0; p < up; ++p) {
        double* h = &table[static_cast<size_t>(p) * taps];
        double sum = 0;
        for (size_t k = 0; k < taps; ++k) {
            const double tau = static_cast<double>(p) / static_cast<double>(up) + static_cast<double>(half - 1) -
                               static_cast<double>(k);
            const double u = tau / static_cast<double>(half);
            const double window = std::abs(u) < 1 ? besselI0(beta * std::sqrt(1 - u * u)) / i0Beta : 0.0;
            const double x = 2 * cutoff * tau;
            const double sinc = x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
            h[k] = 2 * cutoff * sinc * window;
            sum += h[k];
        }
        for (size_t k = 0; k < taps; ++k) h[k] /= sum;  // unity gain at DC in every phase
    }

    const auto n = static_cast<int64_t>(in.size());
    std::vector<double> out(static_cast<size_t>((n * up + down - 1) / down));
    for (size_t j = 0; j < out.size(); ++j) {
        const int64_t t = static_cast<int64_t>(j) * down;
        const int64_t i0 = t / up;
        const double* h = &table[static_cast<size_t>(t % up) * taps];
        const int64_t first = i0 - half + 1;
        const int64_t kBegin = std::max<int64_t>(0, -first);
        const int64_t kEnd = std::min<int64_t>(static_cast<int64_t>(taps), n - first);
        double acc = 0;
        for (int64_t k = kBegin; k < kEnd; ++k) acc += h[k] * in[static_cast<size_t>(first + k)];
        out[j] = acc;
    }
    return out;
}

}  // namespace anr_measure
