// SPDX-License-Identifier: BSD-3-Clause
// The conformance kit's engine and FFT look-up for WebAssembly: a module has
// no dynamic linker, so the engine "loaded" for the end-to-end check is the
// engine linked into this module through its public entry points, with the
// FFT it is linked against. The kit's other sources are used unchanged.
#include <string>

#include "checks.h"

namespace anr_conf {

LoadedEngine loadEngine(const std::string & /*name*/, bool /*namedByPath*/) {
    LoadedEngine lib;
    lib.engine.getSize = &Tovra_ipcANR_GetSize;
    lib.engine.init = &Tovra_ipcANR_Init;
    lib.engine.apply = &Tovra_ipcANR_Apply;
    lib.engine.getVersion = &Tovra_ipcANR_GetVersion;
    lib.fft = staticFft();
    lib.path = "the engine in this WebAssembly module";
    lib.fftPath = "the stand-in in this module";
    lib.ok = true;
    return lib;
}

LoadedFft loadFft(const std::string &name) {
    LoadedFft lib;
    lib.error = "a WebAssembly module cannot load " + name + " (--fft-lib needs the native kit)";
    return lib;
}

}  // namespace anr_conf
