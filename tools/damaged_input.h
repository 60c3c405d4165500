/* SPDX-License-Identifier: BSD-3-Clause */
// Signs in an AIFF or Ogg file itself that it was cut short, which
// libsndfile reads as far as it goes without a word: an AIFF header that
// claims more sample frames than the file holds, an Ogg file that ends
// inside a page or without the page that marks the end of its stream.
// (WAV headers are checked in wav_header.h.)
#pragma once

#include <cstdint>
#include <string>

namespace anr_tool {

// fd is a regular file of `size` bytes; holds is what libsndfile will read
// of it. A warning text, or empty when nothing is amiss (also for anything
// that is not AIFF).
std::string checkAiffLength(int fd, int64_t size, int64_t holds, const std::string& name);

// Walks the pages of the Ogg file fd (size bytes). A warning text when the
// file ends inside a page, when something other than a page follows one,
// or when its last page does not end the stream; empty otherwise.
std::string checkOggPages(int fd, int64_t size, const std::string& name);

}  // namespace anr_tool
