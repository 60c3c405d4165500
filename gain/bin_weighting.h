// Spectral weighting with one real Q15 gain per bin, shared by the frame
// driver and Tovra_ipcANR_GainMultMag.
//
// The spectrum is conjugate-symmetric (the transform of a real frame), so
// bins k and N - k carry the same gain; bins 0 and N/2 are weighted once.
// Each component becomes (x * g) >> 15 from the exact 64-bit product with
// an arithmetic shift, taken as int32: for g <= 32767 the result cannot
// leave the int32 range, and a gain of -32768 negates the value with the
// single exception -2^31, which wraps to itself.
//
// weightSpectrumPlain is the reference; weightSpectrumVector gives the same
// components with NEON or SSE2, and weightSpectrum takes the vector path
// whenever the build has one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/cpu_features.h"
#include "fixedpoint/simd.h"

namespace tovra::gain {

// One interleaved bin (re, im) times a Q15 gain.
inline void weightBin(int32_t *bin, int16_t g) noexcept {
    bin[0] = fx::mulShr32(bin[0], g, 15);
    bin[1] = fx::mulShr32(bin[1], g, 15);
}

// spectrum: fftLen interleaved complex bins (fftLen even, at least 2);
// binGain: fftLen / 2 + 1 gains.
inline void weightSpectrumPlain(std::span<int32_t> spectrum,
                                std::span<const int16_t> binGain) noexcept {
    const auto n = spectrum.size() / 2;
    const auto h = n / 2;
    weightBin(&spectrum[0], binGain[0]);
    for (std::size_t k = 1; k < h; ++k) {
        weightBin(&spectrum[2 * k], binGain[k]);
        weightBin(&spectrum[2 * (n - k)], binGain[k]);
    }
    weightBin(&spectrum[2 * h], binGain[h]);
}

// The same weighting: bins 0..N/2 in one ascending pass, bins N/2+1..N-1 in
// a second pass that reads the gains backwards.
// On x86-64 it is the SSE2 version or, on processors with AVX2, the AVX2
// one, chosen when the library is loaded (fixedpoint/cpu_features.h).
void weightSpectrumVector(std::span<int32_t> spectrum, std::span<const int16_t> binGain) noexcept;

#if defined(TOVRA_X86_WIDER)
// Both x86-64 versions, for the tests.
void weightSpectrumSse2(std::span<int32_t> spectrum, std::span<const int16_t> binGain) noexcept;
void weightSpectrumAvx2(std::span<int32_t> spectrum, std::span<const int16_t> binGain) noexcept;
#endif

inline void weightSpectrum(std::span<int32_t> spectrum, std::span<const int16_t> binGain) noexcept {
    if constexpr (simd::kEnabled)
        weightSpectrumVector(spectrum, binGain);
    else
        weightSpectrumPlain(spectrum, binGain);
}

}  // namespace tovra::gain
