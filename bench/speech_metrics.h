/* SPDX-License-Identifier: BSD-3-Clause */
// Figures of a noise suppressor's output against the clean speech it was
// given in noise: the evaluation signals (speech mixed with noise at a
// chosen SNR), the suppressor's delay, and per file the attenuation of the
// noise in the speech pauses, the level change of the speech itself and the
// segmental SNR before and after; and how far one output is a scaled copy
// of another. Used by anr_measure_settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace anr_measure {

// Segmental SNR: non-overlapping segments of this length, each segment's
// SNR clamped to [kSegSnrFloorDb, kSegSnrCeilingDb]; only segments whose
// clean-speech energy is within kSegActiveRangeDb of the loudest segment's
// count.
inline constexpr double kSegmentSeconds = 0.020;
inline constexpr double kSegSnrFloorDb = -10.0;
inline constexpr double kSegSnrCeilingDb = 35.0;
inline constexpr double kSegActiveRangeDb = 40.0;
// A pause is a run of 10 ms frames in which the clean speech is digital
// silence; frames closer than this to speech are left out, so that the
// transforms' overlap (which spreads speech by a window length) is not
// counted as residual noise.
inline constexpr double kPauseGuardSeconds = 0.030;

// Mean power of the clean speech over its 10 ms frames that are not all
// zero: the speech level that an SNR refers to.
double activeSpeechPower(const std::vector<int16_t>& clean, int rate);

struct Mixture {
    std::vector<int16_t> samples;
    size_t clipped = 0;  // samples that were saturated to 16 bits
};

// clean + k * noise, rounded and saturated, with k chosen so that the
// active speech power over the noise's mean power (over the clean's
// length) is snrDb. noise must be at least as long as clean.
Mixture mixAtSnr(const std::vector<int16_t>& clean, const std::vector<int16_t>& noise, int rate, double snrDb);

// Runs a frame processor (rate / 100 samples a call) over the whole input,
// zero-padded at the end by extraSamples and to a whole frame; returns the
// raw output, delay included.
template <class Process>
std::vector<int16_t> runFrames(const std::vector<int16_t>& in, int rate, size_t extraSamples, Process&& process) {
    const size_t frameLen = static_cast<size_t>(rate / 100);
    const size_t frames = (in.size() + extraSamples + frameLen - 1) / frameLen;
    std::vector<int16_t> padded(in);
    padded.resize(frames * frameLen, 0);
    std::vector<int16_t> out(padded.size());
    for (size_t f = 0; f < frames; ++f) process(&padded[f * frameLen], &out[f * frameLen]);
    return out;
}

// The lag in 0..maxLag samples at which output best matches clean (largest
// cross-correlation over samples from `from` on).
size_t findDelay(const std::vector<int16_t>& clean, const std::vector<int16_t>& output, size_t maxLag, size_t from);

struct FileFigures {
    double pauseAttenuationDb = 0;  // 10 log10(input power / output power) in the pauses
    double speechLevelDb = 0;       // 20 log10 of the least-squares gain of the output on the clean speech
    double segSnrInDb = 0;          // of the noisy input against the clean speech
    double segSnrOutDb = 0;         // of the output, scaled back to the reference's level, against the reference
    size_t pauseSamples = 0;
    size_t segments = 0;
};

// Figures of one run over samples from `from` on: noisy is the input,
// output the suppressor's raw output and delay its lag (output[n + delay]
// lines up with clean[n]). The level is measured against the clean speech;
// the output's segmental SNR against `reference`, lined up with clean: the
// clean speech itself, or the clean speech through the suppressor's fixed
// filters, so that those (a high-pass filter's phase shift) do not count
// as error. With a clean input (noisy == clean) the pause and SNR figures
// are meaningless; only the level is.
FileFigures measureFile(const std::vector<int16_t>& clean, const std::vector<int16_t>& noisy,
                        const std::vector<int16_t>& output, size_t delay, int rate, size_t from,
                        const std::vector<int16_t>& reference);

// y over [begin, end) as a scaled copy of x: the least-squares gain g =
// sum(x y) / sum(x x) in dB, and what is left, y - g x, in dB relative to
// y (-inf for an exact copy). Both 0 dB when x is silent there or y does
// not follow it (nothing of y is explained).
struct GainFit {
    double gainDb = 0;
    double residualDb = 0;
};
GainFit fitGain(const std::vector<int16_t>& y, const std::vector<int16_t>& x, size_t begin, size_t end);

}  // namespace anr_measure
