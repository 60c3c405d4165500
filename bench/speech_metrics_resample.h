/* SPDX-License-Identifier: BSD-3-Clause */
// Sample-rate conversion by a rational ratio for the speech figures (the
// intelligibility measure works at 10 kHz): a polyphase Kaiser-windowed
// sinc interpolator in double precision.
#pragma once

#include <vector>

namespace anr_measure {

// The low-pass of the conversion: cut-off at half the lower of the two
// rates, a transition band of kResampleTransition times that rate centred
// on it, and kResampleStopbandDb of stop-band attenuation. From 16 kHz to
// 10 kHz that passes up to 4.5 kHz flat and folds only what lies between
// 5 and 5.5 kHz, into 4.5 to 5 kHz, above every band the measure uses.
inline constexpr double kResampleTransition = 0.1;
inline constexpr double kResampleStopbandDb = 80.0;

// in at fromRate, returned at toRate (both positive); output sample n is the
// band-limited input at time n / toRate, so the two stay lined up (no delay).
// ceil(in.size() * toRate / fromRate) samples; the same rates return a copy.
std::vector<double> resample(const std::vector<double>& in, int fromRate, int toRate);

}  // namespace anr_measure
