/* SPDX-License-Identifier: BSD-3-Clause */
// One case through the engine linked into the kit (with our FFT), twice: by
// its stages, in the frame driver's order, digesting every stage's output
// each frame, and through Tovra_ipcANR_Apply, whose output and state must
// equal the staged run's every frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reference.h"
#include "signals.h"

namespace anr_conf {

// The exact inputs the engine gave the FFT, collected on the way: real
// blocks for the forward transform and weighted spectra for the inverse,
// per order (index 0: order 8, 1: order 9).
struct FftInputs {
    std::vector<std::vector<int32_t>> forward[2];
    std::vector<std::vector<int32_t>> inverse[2];
};

struct CaseRun {
    CaseDigests digests;
    std::vector<int16_t> output;  // of the staged run, the whole programme
    int driverMismatchFrame = -1; // first frame where Apply differs from the stages
    std::string driverMismatch;   // what differs there
    int initStatus = 0;
    int tonalFrames = 0, noiseOnlyFrames = 0, noiseShapeFrames = 0;  // frames each detector flagged
};

// Runs one case over `input`. With `fft` set, every frame with
// frame % 37 == 20 outside the silent segments adds its transform inputs.
CaseRun runStages(const Case &c, const std::vector<int16_t> &input, FftInputs *fft);

}  // namespace anr_conf
