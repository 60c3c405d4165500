/* SPDX-License-Identifier: BSD-3-Clause */
// Short-time objective intelligibility (STOI, Taal, Hendriks, Heusdens and
// Jensen, "An algorithm for intelligibility prediction of time-frequency
// weighted noisy speech", IEEE TASLP 2011): how well the one-third-octave
// band envelopes of a degraded signal follow those of the clean speech over
// 384 ms, as a mean correlation (1 for the clean speech itself). Used by
// anr_measure_settings for the intelligibility column.
//
// Both signals go to 10 kHz; frames (256 samples, hop 128, Hann window) in
// which the clean speech is more than 40 dB below its loudest frame are
// dropped from both and the rest overlap-added back; a 512-point DFT of the
// same frames gives 15 one-third-octave bands from 150 Hz; in every band
// and every run of 30 frames the degraded envelope is scaled to the clean
// one's energy, clipped to (1 + 10^(-beta/20)) times it with beta = -15 dB,
// and correlated with it; the score is the mean over bands and runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace anr_measure {

inline constexpr int kStoiRate = 10000;
inline constexpr size_t kStoiFrame = 256;  // samples at kStoiRate, hop half of it
inline constexpr size_t kStoiFft = 512;
inline constexpr size_t kStoiBands = 15;
inline constexpr double kStoiLowestCentreHz = 150.0;
inline constexpr size_t kStoiSegmentFrames = 30;  // 384 ms
inline constexpr double kStoiDynamicRangeDb = 40.0;
inline constexpr double kStoiClipDb = -15.0;  // beta

// The clean speech analysed once, to score any number of degraded versions
// of it. A degraded signal must have the clean one's length and be lined up
// with it.
class Stoi {
public:
    // clean at `rate` Hz (any positive rate, resampled to 10 kHz; throws
    // std::invalid_argument for others).
    Stoi(const std::vector<double>& clean, int rate);

    // Mean correlation over bands and 30-frame runs, in [-1, 1]. No score
    // when the clean speech leaves fewer than 30 frames once its silent
    // frames are dropped (digital silence, or under about 0.4 s of
    // speech). A (band, run) in which the clean envelope is constant says
    // nothing and is left out; one in which the degraded envelope is
    // constant (silent) while the clean one is not counts as 0. Throws
    // std::invalid_argument when the lengths differ.
    std::optional<double> score(const std::vector<double>& degraded) const;

private:
    std::vector<double> envelopes(const std::vector<double>& at10k) const;

    size_t length_;  // of the clean speech at its own rate
    int rate_;
    std::vector<size_t> kept_;     // first samples (at 10 kHz) of the frames kept
    std::vector<double> cleanEnv_;  // [band][frame], band-major
};

// One-off scores of 16-bit signals; the same rules as Stoi::score.
std::optional<double> stoi(const std::vector<int16_t>& clean, const std::vector<int16_t>& degraded, int rate);

}  // namespace anr_measure
