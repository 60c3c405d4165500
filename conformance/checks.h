// The kit's three checks and what they share: the FFT entry points (of the
// copy linked into the kit or of a loaded library) and the engine's public
// entry points loaded from the shared library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reference.h"
#include "stage_run.h"
#include "tovra_anr/tovra_anr.h"

namespace anr_conf {

struct FftFunctions {
    int32_t (*init)(void *, int32_t) = nullptr;
    int32_t (*forward)(const int32_t *, int32_t *, const void *, int32_t) = nullptr;
    int32_t (*inverse)(const int32_t *, int32_t *, const void *, int32_t) = nullptr;
};

// Our stand-in, linked into the kit.
FftFunctions staticFft();

struct EngineFunctions {
    int32_t (*getSize)(uint32_t *) = nullptr;
    int32_t (*init)(void **, void *, uint32_t, const Tovra_ANR_Params *) = nullptr;
    int32_t (*apply)(void *, const int16_t *, int16_t *) = nullptr;
    int32_t (*getVersion)(const Tovra_ANR_Version **) = nullptr;
};

// A loaded libtovra_anr and the FFT its symbols are bound to (found from
// the library's own dependencies, so the FFT the engine really calls).
struct LoadedEngine {
    bool ok = false;
    std::string error;
    std::string path;     // of the engine library
    std::string fftPath;  // of the library that provides its FFT
    EngineFunctions engine;
    FftFunctions fft;
};
LoadedEngine loadEngine(const std::string &name);

// A common-services library loaded on its own (--fft-lib).
struct LoadedFft {
    bool ok = false;
    std::string error;
    std::string path;
    FftFunctions fft;
};
LoadedFft loadFft(const std::string &name);

// Check 1: the staged runs against the stored digests. `reference` is null
// when the stored digests could not be read (referenceError says why).
bool checkEngine(const std::vector<CaseRun> &runs, const Reference *reference,
                 const std::string &referenceError);

// Check 2, printing its report when verbose. Sets *identicalToOurs when
// every transform gave our stand-in's result bit for bit.
bool checkFft(const FftFunctions &fft, const std::string &where, const FftInputs &inputs,
              bool *identicalToOurs, bool verbose = true);

// Check 3: the loaded engine over every case against the staged runs'
// output (the reference build's, when check 1 passes) and the stored
// output digests.
bool checkEndToEnd(const LoadedEngine &lib, const std::vector<CaseRun> &runs, const Reference *reference,
                   bool fftIdenticalToOurs, double thresholdDb);

// The pass threshold of check 3 for an FFT that is not bit-identical to
// ours, in dB (see README: how it was chosen).
inline constexpr double kSnrThresholdDb = 50.0;

}  // namespace anr_conf
