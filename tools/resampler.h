/* SPDX-License-Identifier: BSD-3-Clause */
// Sample-rate conversion of anr-denoise: one channel through libsoxr at its
// high-quality setting, fed and drained in pieces of any size.
//
// libsoxr removes its own filter delay: output sample n lines up with input
// sample n * outRate / inRate, and once the input is finished (finish()) the
// last of it comes out, about inputCount * outRate / inRate samples in all.
#pragma once

#include <soxr.h>

#include <cstddef>
#include <vector>

namespace anr_tool {

class Resampler {
public:
    Resampler(double inRate, double outRate);
    ~Resampler();
    Resampler(Resampler&& other) noexcept : soxr_(other.soxr_) { other.soxr_ = nullptr; }
    Resampler& operator=(Resampler&&) = delete;
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Converts count input samples; appends what is ready to out.
    void push(const double* samples, size_t count, std::vector<double>& out);
    // Ends the input; appends the rest of the output to out.
    void finish(std::vector<double>& out);

private:
    void drain(const double* samples, size_t count, std::vector<double>& out);

    soxr_t soxr_ = nullptr;
};

}  // namespace anr_tool
