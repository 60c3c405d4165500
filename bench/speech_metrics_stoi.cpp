// SPDX-License-Identifier: BSD-3-Clause
// STOI of a degraded signal against the clean speech: resampling, removal
// of the silent frames, the one-third-octave band envelopes and the
// clipped, normalised correlation over 30-frame runs.
#include "speech_metrics_stoi.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <stdexcept>

#include "speech_metrics_resample.h"

namespace anr_measure {
namespace {

constexpr size_t kHop = kStoiFrame / 2;
constexpr size_t kBins = kStoiFft / 2 + 1;

// Periodic Hann: its copies at half-frame hops sum to one, so the frames
// kept overlap-add back to the signal wherever they are contiguous.
const std::array<double, kStoiFrame>& hann() {
    static const std::array<double, kStoiFrame> w = [] {
        std::array<double, kStoiFrame> v{};
        for (size_t n = 0; n < kStoiFrame; ++n)
            v[n] = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(n) / static_cast<double>(kStoiFrame));
        return v;
    }();
    return w;
}

// Band j spans the DFT bins from the one nearest its lower edge up to, not
// including, the one nearest its upper edge; the edges are the geometric
// means of neighbouring centres 150 * 2^(j/3) Hz, so the bands tile.
struct BandBins {
    std::array<size_t, kStoiBands + 1> edge{};
    BandBins() {
        const double binHz = static_cast<double>(kStoiRate) / static_cast<double>(kStoiFft);
        for (size_t j = 0; j <= kStoiBands; ++j) {
            const double hz = kStoiLowestCentreHz * std::pow(2.0, (static_cast<double>(j) - 0.5) / 3.0);
            edge[j] = static_cast<size_t>(std::lround(hz / binHz));
        }
    }
};

const BandBins& bandBins() {
    static const BandBins b;
    return b;
}

// In-place radix-2 FFT of kStoiFft points.
void fft(std::array<std::complex<double>, kStoiFft>& a) {
    static const std::array<std::complex<double>, kStoiFft / 2> twiddle = [] {
        std::array<std::complex<double>, kStoiFft / 2> t{};
        for (size_t k = 0; k < t.size(); ++k)
            t[k] = std::polar(1.0, -2 * M_PI * static_cast<double>(k) / static_cast<double>(kStoiFft));
        return t;
    }();
    for (size_t i = 1, j = 0; i < kStoiFft; ++i) {
        size_t bit = kStoiFft >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j |= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= kStoiFft; len <<= 1) {
        const size_t step = kStoiFft / len;
        for (size_t i = 0; i < kStoiFft; i += len)
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> v = a[i + k + len / 2] * twiddle[k * step];
                a[i + k + len / 2] = a[i + k] - v;
                a[i + k] += v;
            }
    }
}

std::vector<double> toDouble(const std::vector<int16_t>& v) { return std::vector<double>(v.begin(), v.end()); }

}  // namespace

Stoi::Stoi(const std::vector<double>& clean, int rate) : length_(clean.size()), rate_(rate) {
    const std::vector<double> x = resample(clean, rate, kStoiRate);
    const auto& w = hann();
    std::vector<double> energy;
    for (size_t b = 0; b + kStoiFrame <= x.size(); b += kHop) {
        double e = 0;
        for (size_t n = 0; n < kStoiFrame; ++n) e += (w[n] * x[b + n]) * (w[n] * x[b + n]);
        energy.push_back(e);
    }
    const double loudest = energy.empty() ? 0.0 : *std::max_element(energy.begin(), energy.end());
    if (loudest <= 0) return;  // digital silence: nothing kept
    const double threshold = loudest * std::pow(10.0, -kStoiDynamicRangeDb / 10.0);
    for (size_t i = 0; i < energy.size(); ++i)
        if (energy[i] > threshold) kept_.push_back(i * kHop);
    if (kept_.size() >= kStoiSegmentFrames) cleanEnv_ = envelopes(x);
}

// The kept frames overlap-added into a signal of their own, then its
// one-third-octave band magnitudes frame by frame (the same frames).
std::vector<double> Stoi::envelopes(const std::vector<double>& at10k) const {
    const auto& w = hann();
    std::vector<double> joined((kept_.size() + 1) * kHop, 0.0);
    for (size_t q = 0; q < kept_.size(); ++q)
        for (size_t n = 0; n < kStoiFrame; ++n) joined[q * kHop + n] += w[n] * at10k[kept_[q] + n];

    const auto& edge = bandBins().edge;
    const size_t frames = kept_.size();
    std::vector<double> env(kStoiBands * frames);
    std::array<std::complex<double>, kStoiFft> buf{};
    std::array<double, kBins> power{};
    for (size_t m = 0; m < frames; ++m) {
        buf.fill(0.0);
        for (size_t n = 0; n < kStoiFrame; ++n) buf[n] = w[n] * joined[m * kHop + n];
        fft(buf);
        for (size_t k = 0; k < kBins; ++k) power[k] = std::norm(buf[k]);
        for (size_t j = 0; j < kStoiBands; ++j) {
            double e = 0;
            for (size_t k = edge[j]; k < edge[j + 1]; ++k) e += power[k];
            env[j * frames + m] = std::sqrt(e);
        }
    }
    return env;
}

std::optional<double> Stoi::score(const std::vector<double>& degraded) const {
    if (degraded.size() != length_) throw std::invalid_argument("STOI: the degraded signal's length differs from the clean one's");
    if (cleanEnv_.empty()) return std::nullopt;
    const std::vector<double> yEnv = envelopes(resample(degraded, rate_, kStoiRate));

    const size_t frames = kept_.size();
    const double clip = 1 + std::pow(10.0, -kStoiClipDb / 20.0);
    constexpr size_t N = kStoiSegmentFrames;
    std::array<double, N> y{};
    double sum = 0;
    size_t count = 0;
    for (size_t j = 0; j < kStoiBands; ++j) {
        const double* xb = &cleanEnv_[j * frames];
        const double* yb = &yEnv[j * frames];
        for (size_t end = N; end <= frames; ++end) {
            const double* xs = xb + end - N;
            const double* ys = yb + end - N;
            double xx = 0, yy = 0;
            for (size_t n = 0; n < N; ++n) {
                xx += xs[n] * xs[n];
                yy += ys[n] * ys[n];
            }
            // Scaled to the clean run's energy, then no more than `clip`
            // times the clean envelope: a short loud disturbance costs a
            // bounded share of the correlation.
            const double scale = yy > 0 ? std::sqrt(xx / yy) : 0.0;
            double xMean = 0, yMean = 0;
            for (size_t n = 0; n < N; ++n) {
                y[n] = std::min(scale * ys[n], clip * xs[n]);
                xMean += xs[n];
                yMean += y[n];
            }
            xMean /= N;
            yMean /= N;
            double xy = 0, xVar = 0, yVar = 0;
            for (size_t n = 0; n < N; ++n) {
                const double dx = xs[n] - xMean, dy = y[n] - yMean;
                xy += dx * dy;
                xVar += dx * dx;
                yVar += dy * dy;
            }
            if (xVar <= 0) continue;  // a constant clean envelope: nothing to follow
            sum += yVar > 0 ? xy / std::sqrt(xVar * yVar) : 0.0;
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    return sum / static_cast<double>(count);
}

std::optional<double> stoi(const std::vector<int16_t>& clean, const std::vector<int16_t>& degraded, int rate) {
    return Stoi(toDouble(clean), rate).score(toDouble(degraded));
}

}  // namespace anr_measure
