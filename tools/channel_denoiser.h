/* SPDX-License-Identifier: BSD-3-Clause */
// One channel of anr-denoise: its own engine instance, and around it, when
// the input's rate is not the engine's, a resampler to the engine's rate and
// one back to the input's.
//
// The engine's output lags its input by one frame. The channel pads the last
// partial frame with zeros, feeds one extra frame of zeros at the end and
// drops the first output frame, so that the output lines up with the input
// sample for sample; libsoxr compensates its own delay, and finish() trims
// or pads the resampled output to the input's length exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "noise_floor.h"
#include "resampler.h"
#include "tovra_anr/tovra_anr.h"

namespace anr_tool {

class ChannelDenoiser {
public:
    // rate is the input's; engineRate 8000 or 16000 (params.rateFlag set to
    // match). meter, when given, sees this channel's engine frames.
    ChannelDenoiser(int rate, int engineRate, const Tovra_ANR_Params& params,
                    NoiseFloorMeter* meter);

    // Direct path (rate == engineRate): 16-bit samples in, 16-bit out.
    void pushPcm(const int16_t* samples, size_t count);
    // Any path: full-scale-1.0 samples in; they are rounded to 16 bits
    // (after resampling, if any), and the samples clipped on the way counted
    // (a NaN reads as 0 and counts as clipped).
    void pushNormalised(const double* samples, size_t count);
    // Ends the input and pushes the rest out.
    void finish();

    // The output at the input's rate so far, not yet taken. On the direct
    // path it is 16-bit (pcmOutput), otherwise full-scale-1.0 (output).
    std::vector<int16_t>& pcmOutput() { return pcmOut_; }
    std::vector<double>& output() { return out_; }
    [[nodiscard]] bool resampling() const { return down_.has_value(); }

    [[nodiscard]] int64_t engineFrames() const { return frames_; }
    [[nodiscard]] int64_t clippedSamples() const { return clipped_; }

private:
    void pushRounded(const double* samples, size_t count);
    void pushEngine(const int16_t* samples, size_t count);
    void applyFrame(size_t valid);
    void emit(const int16_t* samples, size_t count);

    std::vector<unsigned char> memory_;
    void* handle_ = nullptr;
    size_t frameLen_;
    NoiseFloorMeter* meter_;
    std::optional<Resampler> down_;
    std::optional<Resampler> up_;

    std::vector<int16_t> frameIn_;
    std::vector<int16_t> frameOut_;
    size_t pending_ = 0;       // samples waiting in frameIn_
    bool firstOutput_ = true;  // the delay line's initial content is not output
    int64_t engineIn_ = 0;     // samples fed to the engine
    int64_t engineOut_ = 0;    // samples of its output kept
    int64_t frames_ = 0;       // frames holding input
    int64_t clipped_ = 0;
    int64_t inputCount_ = 0;   // samples at the input's rate
    int64_t outputCount_ = 0;  // samples at the input's rate handed out

    std::vector<double> scratch_;  // input at the engine's rate
    std::vector<double> upIn_;     // engine output on its way up
    std::vector<int16_t> pcmScratch_;
    std::vector<int16_t> pcmOut_;
    std::vector<double> out_;
};

}  // namespace anr_tool
