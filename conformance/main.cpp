// SPDX-License-Identifier: BSD-3-Clause
// anr-conformance: shows whether a build of the engine computes what the
// reference build computes, and checks the FFT it is linked against.
//
//   anr-conformance [--checks engine,fft,e2e] [--engine LIB] [--fft-lib LIB]
//                   [--threshold DB] [--write-reference FILE]
//
// Exits 0 when every check run passes, 1 when one fails, 2 on bad usage.
// The report ends with what to do about each finding.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "checks.h"
#include "reference.h"
#include "signals.h"
#include "stage_run.h"

namespace {

void usage() {
    std::printf(
        "usage: anr-conformance [--checks engine,fft,e2e] [--engine LIB] [--fft-lib LIB]\n"
        "                       [--threshold DB] [--write-reference FILE]\n"
        "  --checks LIST        the checks to run (default all three)\n"
        "  --engine LIB         engine library to load (default libtovra_anr.so.1, found by the\n"
        "                       dynamic linker); its FFT is the one checks 2 and 3 use\n"
        "  --fft-lib LIB        check this common-services library's FFT in check 2 instead\n"
        "  --threshold DB       SNR threshold of check 3 (default %.1f)\n"
        "  --write-reference F  write the digests of this build's engine to F and exit\n",
        anr_conf::kSnrThresholdDb);
}

const char *architecture() {
#if defined(__aarch64__)
    return "aarch64";
#elif defined(__x86_64__)
    return "x86-64";
#else
    return "other";
#endif
}

}  // namespace

int main(int argc, char **argv) {
    bool runEngine = true, runFft = true, runE2e = true;
    std::string engineName = "libtovra_anr.so.1", fftName, writeTo;
    bool engineNamed = false;
    double threshold = anr_conf::kSnrThresholdDb;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--checks" && hasValue) {
            const std::string list = std::string(",") + argv[++i] + ",";
            runEngine = list.find(",engine,") != std::string::npos;
            runFft = list.find(",fft,") != std::string::npos;
            runE2e = list.find(",e2e,") != std::string::npos;
            if (!runEngine && !runFft && !runE2e) {
                usage();
                return 2;
            }
        } else if (a == "--engine" && hasValue) {
            engineName = argv[++i];
            engineNamed = true;
        } else if (a == "--fft-lib" && hasValue) {
            fftName = argv[++i];
        } else if (a == "--threshold" && hasValue) {
            threshold = std::atof(argv[++i]);
        } else if (a == "--write-reference" && hasValue) {
            writeTo = argv[++i];
        } else {
            usage();
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }

    std::printf("anr-conformance %s (tovra_anr release) on %s, built with %s\n", ANR_RELEASE_VERSION, architecture(),
                __VERSION__);
    std::printf("inputs: %zu cases (5 parameter sets x 2 rates) x %d frames of a fixed programme\n",
                anr_conf::cases().size(), anr_conf::kFrames);

    // The staged runs of the engine built into the kit feed every check.
    anr_conf::FftInputs fftInputs;
    std::vector<anr_conf::CaseRun> runs;
    for (const anr_conf::Case &c : anr_conf::cases())
        runs.push_back(anr_conf::runStages(c, anr_conf::programme(c.params.rateFlag ? 16000 : 8000), &fftInputs));

    if (!writeTo.empty()) {
        anr_conf::Reference r;
        r.layout = anr_conf::layoutDigest();
        for (const anr_conf::CaseRun &run : runs) {
            if (run.initStatus != 0 || run.driverMismatchFrame >= 0) {
                std::printf("FAIL: not written: the engine's own run is inconsistent (Init %d, Apply differs "
                            "from the stages at frame %d)\n",
                            run.initStatus, run.driverMismatchFrame);
                return 1;
            }
            r.cases.push_back(run.digests);
        }
        const std::vector<uint8_t> bytes = anr_conf::serialise(r);
        std::ofstream f(writeTo, std::ios::binary);
        f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!f) {
            std::printf("FAIL: cannot write %s\n", writeTo.c_str());
            return 1;
        }
        std::printf("wrote %zu bytes of digests to %s\n", bytes.size(), writeTo.c_str());
        return 0;
    }

    anr_conf::Reference reference;
    std::string referenceError;
    const bool haveReference =
        anr_conf::parse(anr_conf::kEmbeddedReference, anr_conf::kEmbeddedReferenceSize, reference, referenceError);
    const anr_conf::Reference *ref = haveReference ? &reference : nullptr;

    std::vector<std::string> failed, advice;
    if (runEngine && !anr_conf::checkEngine(runs, ref, referenceError)) {
        failed.push_back("engine arithmetic");
        advice.push_back("check 1: the compiler or its flags change the engine's arithmetic; the case, frame and stage "
                         "named above are where it starts. Build the engine library and the kit with the compiler and "
                         "flags of the reference build's language level (C++20, no -ffast-math or the like)");
    }

    anr_conf::LoadedEngine lib;
    if (runFft || runE2e) {
        lib = anr_conf::loadEngine(engineName, engineNamed);
        if (!lib.ok) {
            std::printf("\nFAIL: %s\n", lib.error.c_str());
            advice.push_back("the engine library did not load: install libtovra_anr.so.1 where the dynamic linker "
                             "finds it, or name it with --engine PATH");
        } else {
            std::printf("\nlibraries:\n  engine: %s%s%s%s\n  FFT:    %s\n", lib.path.c_str(),
                        lib.release.empty() ? "" : ", release ", lib.release.c_str(), "", lib.fftPath.c_str());
            if (!lib.buildTreeWarning.empty()) {
                std::string w = lib.buildTreeWarning;
                for (size_t at = 0, nl; (nl = w.find('\n', at)) != std::string::npos; at = nl + 1)
                    std::printf("WARNING: %s\n", w.substr(at, nl - at).c_str());
                advice.push_back("a library came from a build folder (WARNING above): on a device copy an installed "
                                 "tree (cmake --install BUILD --prefix STAGING) or install the packages");
            }
        }
    }
    bool fftIdentical = false;
    anr_conf::FftVerdict verdict;
    bool fftChecked = false;
    if (runFft) {
        if (!fftName.empty()) {
            const anr_conf::LoadedFft fft = anr_conf::loadFft(fftName);
            if (!fft.ok) {
                std::printf("\n== 2. platform FFT ==\nFAIL: %s\n", fft.error.c_str());
                failed.push_back("platform FFT");
            } else {
                fftChecked = true;
                if (!anr_conf::checkFft(fft.fft, "Tovra_FFT*_C*_SC32 of " + fft.path, fftInputs, &fftIdentical, true,
                                        &verdict))
                    failed.push_back("platform FFT");
            }
        } else if (!lib.ok) {
            failed.push_back("platform FFT");
        } else {
            fftChecked = true;
            if (!anr_conf::checkFft(lib.fft, "Tovra_FFT*_C*_SC32 of " + lib.fftPath + " (the engine's)", fftInputs,
                                    &fftIdentical, true, &verdict))
                failed.push_back("platform FFT");
        }
    }
    bool e2ePass = false;
    double worstSnr = 0;
    if (runE2e) {
        if ((!runFft || !fftName.empty()) && lib.ok) {  // whether the engine's FFT is ours decides what check 3 demands
            anr_conf::checkFft(lib.fft, "", fftInputs, &fftIdentical, false);
        }
        e2ePass = lib.ok && anr_conf::checkEndToEnd(lib, runs, ref, fftIdentical, threshold, &worstSnr);
        if (!e2ePass) failed.push_back("end to end");
    }

    // What to do about check 2's findings, with check 3's outcome.
    char text[512];
    const bool e2eRan = runE2e && lib.ok;
    std::string e2eText = "check 3 was not run";
    if (e2eRan) {
        if (std::isinf(worstSnr))
            std::snprintf(text, sizeof text, "check 3 %s (bit-identical output)", e2ePass ? "passes" : "fails");
        else
            std::snprintf(text, sizeof text, "check 3 %s (worst SNR %.1f dB)", e2ePass ? "passes" : "fails", worstSnr);
        e2eText = text;
    }
    if (fftChecked && !verdict.contract) {
        std::string list;
        for (const std::string &f : verdict.faults) list += (list.empty() ? "" : "; ") + f;
        std::snprintf(text, sizeof text,
                      "check 2: the FFT breaks the engine's contract (%s). Fix the FFT, or put a wrapper between it "
                      "and the engine that keeps the contract; with it the engine is not what it was tuned for, "
                      "whatever check 3 shows (here %s)", list.c_str(), e2eText.c_str());
        advice.push_back(text);
    } else if (fftChecked && verdict.beyondTolerated) {
        std::snprintf(text, sizeof text,
                      "check 2: the FFT is less accurate than the engine tolerates; %s: %s. Use a more accurate FFT "
                      "(check 2's tolerated figures)", e2eText.c_str(),
                      e2ePass ? "the engine's decisions held on the kit's programme, but errors this large turn them "
                                "on other inputs (the threshold study)"
                              : "the engine's decisions (detector flags, noise-estimate updates) came out differently");
        advice.push_back(text);
    } else if (fftChecked && verdict.lessAccurateThanOurs) {
        std::printf("\nnote: the FFT is %s; %s\n", verdict.note.c_str(), e2eText.c_str());
    }
    if (e2eRan && !e2ePass && fftChecked && verdict.pass)
        advice.push_back(fftIdentical ? "check 3: with an FFT bit-identical to ours the engine library's output differs "
                                        "from the reference: the library is another release or was built with other "
                                        "flags than the kit; rebuild it as the kit"
                                      : "check 3: an FFT that keeps the contract changes the engine's decisions on "
                                        "this programme; report the cells below the threshold");

    const bool pass = failed.empty();
    std::printf("\n== what to do ==\n");
    if (advice.empty())
        std::printf("  nothing: this engine library and FFT compute what the reference build computes%s\n",
                    fftIdentical || !runFft ? "" : ", within what the engine tolerates");
    for (const std::string &a : advice) std::printf("  - %s\n", a.c_str());
    std::printf("\nanr-conformance: %s", pass ? "PASS" : "FAIL");
    for (size_t i = 0; i < failed.size(); ++i) std::printf("%s%s", i ? ", " : " (", failed[i].c_str());
    std::printf("%s\n", failed.empty() ? "" : ")");
    return pass ? 0 : 1;
}
