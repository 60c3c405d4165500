/* SPDX-License-Identifier: BSD-3-Clause */
// Noise-floor measurement of anr-denoise: the level of the quietest tenth of
// the input's 10 ms frames, and of the same frames in the output.
//
// In speech recordings the quietest frames are the pauses, so their level is
// the background noise; measuring the output on the same frames shows how
// far the noise was brought down.
//
// The meter keeps no list of frames, so its memory is the same for a
// second and for a week of audio: each input-output pair of frames goes
// into a histogram of the input's level in 0.01 dB bins, which holds per
// bin the number of frames and the sums of their input and output power
// (0.6 MB in all). The quietest tenth is read from the bottom of the
// histogram; of the bin where the tenth ends, the share that is needed is
// taken at the bin's mean. The input's figure is then within 0.01 dB of the
// mean over the exact quietest tenth, and the output's differs from it only
// through the frames of that last bin. Bins of 0.1 dB would do for the
// input, but there the last bin can hold frames of the start-up and of the
// settled part at once, whose outputs lie far apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace anr_tool {

class NoiseFloorMeter {
public:
    // Frames from `settleFrames` on are counted a second time on their own:
    // the floor without the start-up of the noise estimate.
    explicit NoiseFloorMeter(size_t settleFrames = 150) : settleFrames_(settleFrames) {}

    // Mean square of one frame of the input and of the aligned output.
    // Output frame i pairs with input frame i; an input frame without a
    // partner is left out.
    void addInputFrame(const int16_t* samples, size_t count);
    void addOutputFrame(const int16_t* samples, size_t count);

    struct Floor {
        double inputDbfs;   // mean power of the quietest tenth of the input frames
        double outputDbfs;  // mean power of the same frames in the output
        size_t frames;      // how many frames that is
    };
    // Over every pair, and over the pairs from settleFrames on. Digital
    // silence reads as -120 dBFS.
    [[nodiscard]] Floor measure() const { return all_.quietestTenth(); }
    [[nodiscard]] Floor measureSettled() const { return settled_.quietestTenth(); }
    [[nodiscard]] size_t frames() const { return static_cast<size_t>(all_.frames); }
    [[nodiscard]] size_t settleFrames() const { return settleFrames_; }

private:
    static constexpr int kBins = 12001;  // -120.00 to 0.00 dBFS in 0.01 dB steps

    struct Histogram {
        // Allocated once, on the heap: too large for a thread's stack.
        std::vector<uint64_t> count = std::vector<uint64_t>(kBins);
        std::vector<double> input = std::vector<double>(kBins);
        std::vector<double> output = std::vector<double>(kBins);
        uint64_t frames = 0;
        void add(double inputPower, double outputPower);
        [[nodiscard]] Floor quietestTenth() const;
    };

    // Input powers waiting for their output frame (the engine's delay is
    // one frame, so at most two wait at a time).
    std::array<double, 4> pending_{};
    size_t pendingCount_ = 0;
    size_t settleFrames_;
    Histogram all_;
    Histogram settled_;
};

}  // namespace anr_tool
