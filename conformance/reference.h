/* SPDX-License-Identifier: BSD-3-Clause */
// The stored digests of the reference build: per case, one check byte per
// frame and stage and the 64-bit digest of each stage over the whole
// programme, in a small little-endian binary file (reference_digests.bin)
// that the build compiles into the kit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace anr_conf {

// The stage outputs digested every frame, in the order the engine computes them.
inline constexpr int kStages = 12;
inline constexpr int kOutputStage = kStages - 1;
struct StageInfo {
    const char *name;
    const char *computedBy;
};
extern const StageInfo kStageInfo[kStages];

struct CaseDigests {
    // Each stage's digest chained over all frames.
    std::array<uint64_t, kStages> total{};
    // A byte of each stage's chained digest after every frame: frame f,
    // stage s at perFrame[f][s].
    std::vector<std::array<uint8_t, kStages>> perFrame;
};

struct Reference {
    uint64_t layout = 0;  // digest of what was run: cases, parameters, frames, stages
    std::vector<CaseDigests> cases;
};

// Digest of the case list, the parameter values, the frame count and the
// stage names: a reference made for other inputs is refused.
uint64_t layoutDigest();

std::vector<uint8_t> serialise(const Reference &r);
// False, with the reason, for a damaged file or one made for other inputs.
bool parse(const uint8_t *data, size_t size, Reference &out, std::string &error);

// The reference compiled into this program.
extern const unsigned char kEmbeddedReference[];
extern const size_t kEmbeddedReferenceSize;

}  // namespace anr_conf
