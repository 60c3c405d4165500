// Noise-floor measurement of anr-denoise: the level of the quietest tenth of
// the input's 10 ms frames, and of the same frames in the output.
//
// In speech recordings the quietest frames are the pauses, so their level is
// the background noise; measuring the output on the same frames shows how
// far the noise was brought down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace anr_tool {

class NoiseFloorMeter {
public:
    // Mean square of one frame of the input and of the aligned output.
    void addInputFrame(const int16_t* samples, size_t count);
    void addOutputFrame(const int16_t* samples, size_t count);

    struct Floor {
        double inputDbfs;   // mean power of the quietest tenth of the input frames
        double outputDbfs;  // mean power of the same frames in the output
        size_t frames;      // how many frames that is
    };
    // Over the frames from `skip` on (the start-up of the noise estimate
    // can be left out); output frame i lines up with input frame i, frames
    // without a partner are left out. Digital silence reads as -120 dBFS.
    [[nodiscard]] Floor measure(size_t skip = 0) const;
    [[nodiscard]] size_t frames() const { return input_.size() < output_.size() ? input_.size() : output_.size(); }

private:
    std::vector<double> input_;
    std::vector<double> output_;
};

}  // namespace anr_tool
