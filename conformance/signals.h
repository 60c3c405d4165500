/* SPDX-License-Identifier: BSD-3-Clause */
// The kit's fixed inputs: one programme of 560 frames per case (silence,
// white and pink noise, speech-like bursts in noise, a held tone, full-scale
// and clipped frames), generated with integer arithmetic only so that the
// samples are identical on every architecture and with any compiler flags,
// and the parameter sets the cases run with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tovra_anr/tovra_anr.h"

namespace anr_conf {

// Long enough for every start-up threshold (the second frame detector
// decides from frame 150, the first adapts its thresholds from frame 501).
inline constexpr int kFrames = 560;

// Kinds of programme segment; the end-to-end check reports an SNR per kind.
enum class Segment { kSilence, kWhiteNoise, kSpeechInNoise, kPinkNoise, kTone, kFullScale };
inline constexpr int kSegmentKinds = 6;
const char *segmentName(Segment s);
// The kind of segment frame f of the programme belongs to.
Segment segmentOf(int frame);

struct Case {
    std::string name;
    Tovra_ANR_Params params;
    std::string description;  // the parameter values in words
};

// The ten cases: defaults, the plug-in's two presets, every field at its
// lower and at its upper limit, each at 8 and at 16 kHz.
const std::vector<Case> &cases();

// The programme at 8000 or 16000 Hz: kFrames frames of 80 or 160 samples.
std::vector<int16_t> programme(int sampleRate);

}  // namespace anr_conf
