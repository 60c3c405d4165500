// SPDX-License-Identifier: BSD-3-Clause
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
    std::string path;     // of the engine library, in full, with the file a link names
    std::string fftPath;  // of the library that provides its FFT, the same way
    // Set when a library was found through a run path that points into a
    // build tree (a CMake build folder): on a device it is not there.
    std::string buildTreeWarning;
    std::string release;  // from the engine file's name (libtovra_anr.so.1.0.0), when it has one
    EngineFunctions engine;
    FftFunctions fft;
};
// namedByPath: the engine was named on the command line (--engine), not
// found by the dynamic linker's search.
LoadedEngine loadEngine(const std::string &name, bool namedByPath);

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

// What check 2 found, for the kit's advice at the end.
struct FftVerdict {
    bool pass = false;
    bool identical = false;             // bit-identical to our stand-in
    bool contract = false;              // every promise of the calling contract kept
    bool lessAccurateThanOurs = false;  // but within what the engine tolerates
    bool beyondTolerated = false;       // less accurate than the engine tolerates
    std::vector<std::string> faults;    // the broken promises
    std::string note;                   // on accuracy, when not as ours
};

// Check 2, printing its report when verbose. Sets *identicalToOurs when
// every transform gave our stand-in's result bit for bit.
bool checkFft(const FftFunctions &fft, const std::string &where, const FftInputs &inputs,
              bool *identicalToOurs, bool verbose = true, FftVerdict *verdict = nullptr);

// Check 3: the loaded engine over every case against the staged runs'
// output (the reference build's, when check 1 passes) and the stored
// output digests.
// *worstSnrDb gets the lowest SNR of any cell (infinite when every output
// is bit-identical).
bool checkEndToEnd(const LoadedEngine &lib, const std::vector<CaseRun> &runs, const Reference *reference,
                   bool fftIdenticalToOurs, double thresholdDb, double *worstSnrDb = nullptr);

// The pass threshold of check 3 for an FFT that is not bit-identical to
// ours, in dB (see README: how it was chosen).
inline constexpr double kSnrThresholdDb = 50.0;

}  // namespace anr_conf
