// SPDX-License-Identifier: BSD-3-Clause
// One channel of anr-denoise; see channel_denoiser.h.
#include "channel_denoiser.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "denoise_options.h"

namespace anr_tool {

namespace {

constexpr double kFullScale = 32768.0;

}  // namespace

ChannelDenoiser::ChannelDenoiser(int rate, int engineRate, const Tovra_ANR_Params& params,
                                 NoiseFloorMeter* meter)
    : frameLen_(engineRate == 16000 ? 160 : 80), meter_(meter) {
    uint32_t size = 0;
    if (Tovra_ipcANR_GetSize(&size) != TOVRA_ANR_OK) throw ToolError("the engine gave no size");
    memory_.resize(size);
    if (const int32_t st = Tovra_ipcANR_Init(&handle_, memory_.data(), size, &params);
        st != TOVRA_ANR_OK) {
        throw ToolError("the engine could not be set up (code " + std::to_string(st) + ")");
    }
    if (rate != engineRate) {
        down_.emplace(rate, engineRate);
        up_.emplace(engineRate, rate);
    }
    frameIn_.assign(frameLen_, 0);
    frameOut_.assign(frameLen_, 0);
}

void ChannelDenoiser::pushPcm(const int16_t* samples, size_t count) {
    inputCount_ += static_cast<int64_t>(count);
    pushEngine(samples, count);
}

void ChannelDenoiser::pushNormalised(const double* samples, size_t count) {
    inputCount_ += static_cast<int64_t>(count);
    const double* at = samples;
    size_t n = count;
    if (down_) {
        scratch_.clear();
        down_->push(samples, count, scratch_);
        at = scratch_.data();
        n = scratch_.size();
    }
    pushRounded(at, n);
}

void ChannelDenoiser::pushRounded(const double* samples, size_t count) {
    pcmScratch_.resize(count);
    for (size_t i = 0; i < count; ++i) {
        double v = std::nearbyint(samples[i] * kFullScale);  // rounds half to even
        if (std::isnan(v)) {  // a float file can hold these; silence is the safe reading
            v = 0.0;
            ++clipped_;
        } else if (v > 32767.0 || v < -32768.0) {
            ++clipped_;
        }
        pcmScratch_[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    pushEngine(pcmScratch_.data(), count);
}

void ChannelDenoiser::pushEngine(const int16_t* samples, size_t count) {
    engineIn_ += static_cast<int64_t>(count);
    while (count > 0) {
        const size_t take = std::min(count, frameLen_ - pending_);
        std::copy(samples, samples + take, frameIn_.begin() + static_cast<std::ptrdiff_t>(pending_));
        pending_ += take;
        samples += take;
        count -= take;
        if (pending_ == frameLen_) applyFrame(frameLen_);
    }
}

void ChannelDenoiser::applyFrame(size_t valid) {
    if (valid > 0) {
        ++frames_;
        if (meter_) meter_->addInputFrame(frameIn_.data(), valid);
    }
    std::fill(frameIn_.begin() + static_cast<std::ptrdiff_t>(valid), frameIn_.end(), 0);
    if (const int32_t st = Tovra_ipcANR_Apply(handle_, frameIn_.data(), frameOut_.data());
        st != TOVRA_ANR_OK) {
        throw ToolError("the engine failed on frame " + std::to_string(frames_) + " (code " +
                        std::to_string(st) + ")");
    }
    pending_ = 0;
    if (firstOutput_) {
        firstOutput_ = false;
        return;
    }
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(frameLen_), engineIn_ - engineOut_);
    if (meter_) meter_->addOutputFrame(frameOut_.data(), static_cast<size_t>(n));
    engineOut_ += n;
    emit(frameOut_.data(), static_cast<size_t>(n));
}

void ChannelDenoiser::emit(const int16_t* samples, size_t count) {
    if (!up_) {
        pcmOut_.insert(pcmOut_.end(), samples, samples + count);
        outputCount_ += static_cast<int64_t>(count);
        return;
    }
    upIn_.resize(count);
    for (size_t i = 0; i < count; ++i) upIn_[i] = samples[i] / kFullScale;
    const size_t before = out_.size();
    up_->push(upIn_.data(), count, out_);
    outputCount_ += static_cast<int64_t>(out_.size() - before);
}

void ChannelDenoiser::finish() {
    if (down_) {
        scratch_.clear();
        down_->finish(scratch_);
        pushRounded(scratch_.data(), scratch_.size());
    }
    // Zero frames push the input's tail out of the engine's one-frame delay.
    while (firstOutput_ || engineOut_ < engineIn_) applyFrame(pending_);
    if (!up_) return;
    const size_t before = out_.size();
    up_->finish(out_);
    outputCount_ += static_cast<int64_t>(out_.size() - before);
    // Rounding in both conversions can leave a sample or two more or fewer.
    if (outputCount_ > inputCount_) {
        const auto extra = static_cast<size_t>(outputCount_ - inputCount_);
        out_.resize(out_.size() - std::min(extra, out_.size()));
    } else if (outputCount_ < inputCount_) {
        out_.resize(out_.size() + static_cast<size_t>(inputCount_ - outputCount_), 0.0);
    }
    outputCount_ = inputCount_;
}

}  // namespace anr_tool
