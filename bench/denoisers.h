/* SPDX-License-Identifier: BSD-3-Clause */
// The noise suppressors that the measurement programs compare, behind one
// interface that takes one 10 ms frame: this engine through its public API
// (the default parameters or a given record), this engine through the
// plug-in wrapper (a preset, as a host selects it) and, when they were found
// at configure time, SpeexDSP's preprocessor and WebRTC's noise suppressor,
// each set up to do noise suppression only.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tovra_anr/tovra_anr.h"
#include "tovra_anr/tovra_anr_plugin.h"

#if ANR_MEASURE_HAVE_SPEEXDSP
#include <speex/speex_preprocess.h>
#endif
#if ANR_MEASURE_HAVE_WEBRTC
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>
#endif

namespace anr_measure {

class Denoiser {
public:
    virtual ~Denoiser() = default;
    // One frame of rate/100 samples; in and out do not overlap.
    virtual void process(const int16_t* in, int16_t* out) = 0;
};

// The engine API with a parameter record (the defaults unless given); the
// record's rateFlag is set from the rate.
class EngineDenoiser final : public Denoiser {
public:
    explicit EngineDenoiser(int rate, Tovra_ANR_Params params = g_stTovra_ANR_Params) {
        uint32_t size = 0;
        Tovra_ipcANR_GetSize(&size);
        block_.resize(size);
        params.rateFlag = rate == 16000 ? 1 : 0;
        const int32_t status = Tovra_ipcANR_Init(&handle_, block_.data(), size, &params);
        if (status != 0) throw std::runtime_error("engine: Init failed with status " + std::to_string(status));
    }
    void process(const int16_t* in, int16_t* out) override { Tovra_ipcANR_Apply(handle_, in, out); }

private:
    std::vector<unsigned char> block_;
    void* handle_ = nullptr;
};

// The plug-in wrapper with a preset (its configuration record's mode) and
// no user values, so that a preset is measured as a host gets it. params()
// reads back the record the wrapper gave the engine.
class PluginDenoiser final : public Denoiser {
public:
    PluginDenoiser(int rate, uint32_t mode) : frameLen_(static_cast<uint32_t>(rate / 100)) {
        AnrConfig config{};
        config.mode = mode;
        config.userParams = &user_;
        const int32_t status = KV_ANR_Init(&handle_, rate, &config);
        if (status != 0) throw std::runtime_error("plug-in: KV_ANR_Init failed with status " + std::to_string(status));
    }
    ~PluginDenoiser() override { KV_ANR_DeInit(handle_); }
    PluginDenoiser(const PluginDenoiser&) = delete;
    PluginDenoiser& operator=(const PluginDenoiser&) = delete;
    // The wrapper works in place on the output buffer.
    void process(const int16_t* in, int16_t* out) override {
        std::memcpy(out, in, frameLen_ * sizeof(int16_t));
        AudioFrame frame{};
        frame.data = out;
        frame.byteLength = frameLen_ * static_cast<uint32_t>(sizeof(int16_t));
        KV_ANR_Process(handle_, &frame, &frame);
    }
    Tovra_ANR_Params params() const {
        Tovra_ANR_Params p{};
        Tovra_ipcANR_GetParams(static_cast<const AnrHandle*>(handle_)->engine, &p);
        return p;
    }

private:
    uint32_t frameLen_;
    AnrUserParams user_{};  // useUserParams 0: the preset applies
    void* handle_ = nullptr;
};

#if ANR_MEASURE_HAVE_SPEEXDSP
// Denoising at -25 dB; AGC, VAD and dereverberation off. VAD is off from
// the start and is left alone: setting it, even to off, prints a warning on
// every instance. The preprocessor works in place, so the frame is copied
// to the output first.
class SpeexDenoiser final : public Denoiser {
public:
    explicit SpeexDenoiser(int rate) : frameLen_(rate / 100) {
        st_ = speex_preprocess_state_init(frameLen_, rate);
        if (st_ == nullptr) throw std::runtime_error("speexdsp: speex_preprocess_state_init failed");
        int on = 1, off = 0, suppressDb = -25;
        speex_preprocess_ctl(st_, SPEEX_PREPROCESS_SET_DENOISE, &on);
        speex_preprocess_ctl(st_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppressDb);
        speex_preprocess_ctl(st_, SPEEX_PREPROCESS_SET_AGC, &off);
        speex_preprocess_ctl(st_, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    }
    ~SpeexDenoiser() override { speex_preprocess_state_destroy(st_); }
    SpeexDenoiser(const SpeexDenoiser&) = delete;
    SpeexDenoiser& operator=(const SpeexDenoiser&) = delete;
    void process(const int16_t* in, int16_t* out) override {
        std::memcpy(out, in, static_cast<size_t>(frameLen_) * sizeof(int16_t));
        speex_preprocess_run(st_, out);
    }

private:
    int frameLen_;
    SpeexPreprocessState* st_ = nullptr;
};
#endif

#if ANR_MEASURE_HAVE_WEBRTC
// The audio-processing module with only its noise suppressor on, at level
// kHigh, fed 10 ms AudioFrames (the int16 path).
class WebrtcDenoiser final : public Denoiser {
public:
    explicit WebrtcDenoiser(int rate) : apm_(webrtc::AudioProcessing::Create()) {
        if (!apm_) throw std::runtime_error("webrtc: AudioProcessing::Create failed");
        using AP = webrtc::AudioProcessing;
        if (apm_->Initialize(rate, rate, rate, AP::kMono, AP::kMono, AP::kMono) != AP::kNoError ||
            apm_->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh) != AP::kNoError ||
            apm_->noise_suppression()->Enable(true) != AP::kNoError)
            throw std::runtime_error("webrtc: noise suppressor set-up failed");
        frame_.sample_rate_hz_ = rate;
        frame_.num_channels_ = 1;
        frame_.samples_per_channel_ = static_cast<size_t>(rate / 100);
    }
    void process(const int16_t* in, int16_t* out) override {
        const size_t bytes = frame_.samples_per_channel_ * sizeof(int16_t);
        std::memcpy(frame_.data_, in, bytes);
        apm_->ProcessStream(&frame_);
        std::memcpy(out, frame_.data_, bytes);
    }

private:
    std::unique_ptr<webrtc::AudioProcessing> apm_;
    webrtc::AudioFrame frame_;
};
#endif

// Names accepted on the command lines, in the order the programs report them.
inline const std::vector<std::string>& denoiserNames() {
    static const std::vector<std::string> names{"engine", "speex", "webrtc"};
    return names;
}

inline bool denoiserAvailable(const std::string& name) {
    if (name == "engine") return true;
    if (name == "speex") return ANR_MEASURE_HAVE_SPEEXDSP != 0;
    if (name == "webrtc") return ANR_MEASURE_HAVE_WEBRTC != 0;
    return false;
}

inline std::string denoiserTitle(const std::string& name) {
    if (name == "speex") return "SpeexDSP preprocess";
    if (name == "webrtc") return "WebRTC NS (kHigh)";
    return "engine";
}

// Null for a peer that this build has not got.
inline std::unique_ptr<Denoiser> makeDenoiser(const std::string& name, int rate) {
    if (name == "engine") return std::make_unique<EngineDenoiser>(rate);
#if ANR_MEASURE_HAVE_SPEEXDSP
    if (name == "speex") return std::make_unique<SpeexDenoiser>(rate);
#endif
#if ANR_MEASURE_HAVE_WEBRTC
    if (name == "webrtc") return std::make_unique<WebrtcDenoiser>(rate);
#endif
    return nullptr;
}

}  // namespace anr_measure
