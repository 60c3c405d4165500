/* SPDX-License-Identifier: BSD-3-Clause */
// WAV headers in anr-denoise: what a RIFF WAV file's header claims against
// what the file holds, and the header for WAV written to a pipe, whose
// length is not known when the header goes out.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

namespace anr_tool {

// Walks the RIFF chunks of the regular file fd (size bytes) up to its data
// chunk. Returns a warning when the data chunk claims more than the file
// holds, or when the header is cut before the data's size is complete;
// empty otherwise (also for anything that is not RIFF WAV, and for the
// "length unknown" size 0xFFFFFFFF).
std::string checkWavLength(int fd, int64_t size, const std::string& name);

// For a stream: the header claimed `claimed` frames and the stream ended
// after `found`. Sizes near 2^31 bytes or more are taken as the "length
// unknown" placeholders that programs write to pipes and give no warning.
std::string streamLengthWarning(int64_t claimed, int64_t found, const SF_INFO& info,
                                const std::string& name);

// "1 sample", "1600 samples per channel", ... for the warnings.
std::string samplesText(int64_t frames, int channels);

// Whether WAV with this encoding can go to a pipe (an integer PCM or float
// encoding, which the header below can describe).
bool streamableWav(int subtype);

// A 44-byte canonical WAV header with the RIFF and data sizes 0xFFFFFFFF
// ("length unknown"), as written to pipes. subtype must be streamableWav.
// Empty when the header's fields cannot hold the byte rate or block size.
std::string streamWavHeader(int subtype, int channels, int rate);

}  // namespace anr_tool
