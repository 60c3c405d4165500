/* SPDX-License-Identifier: BSD-3-Clause */
// Input of the measurement programs: a minimal reader of mono 16-bit PCM
// WAV files (no libsndfile, so the drivers also link statically for the
// aarch64 instruction counts) and a decimator from 16 kHz to 8 kHz.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace anr_measure {

struct WavData {
    int rate = 0;
    std::vector<int16_t> samples;
};

// Reads a RIFF/WAVE file of one channel of 16-bit PCM at any rate. Throws
// std::runtime_error naming the file and what is wrong with it.
WavData readWav(const std::string& path);

// Halves the rate: a 101-tap Blackman-windowed sinc low-pass with its
// cut-off at 3.6 kHz (for a 16 kHz input; down by about 74 dB from 4 kHz
// on), then every second sample, the filter's delay taken out.
std::vector<int16_t> decimateByTwo(const std::vector<int16_t>& in);

}  // namespace anr_measure
