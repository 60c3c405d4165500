// Loading the engine's shared library and the common-services library at
// run time: the dynamic linker's own search (LD_LIBRARY_PATH, the kit's
// run path, the system's directories) finds them, as it does for a host
// program, so the libraries checked are the ones the device would load.
#include <dlfcn.h>

#include <string>

#include "checks.h"

namespace anr_conf {

namespace {

template <typename F>
bool bind(void *handle, const char *name, F &fn, std::string &error) {
    void *p = dlsym(handle, name);
    if (p == nullptr) {
        error = std::string("symbol ") + name + " not found";
        return false;
    }
    fn = reinterpret_cast<F>(p);
    return true;
}

std::string pathOf(void *symbol) {
    Dl_info info{};
    if (symbol != nullptr && dladdr(symbol, &info) != 0 && info.dli_fname != nullptr) return info.dli_fname;
    return "(unknown)";
}

// dlsym on a library's handle also searches the libraries it depends on:
// from the engine's handle this finds the FFT the engine is bound to.
bool bindFft(void *handle, FftFunctions &fft, std::string &error) {
    return bind(handle, "Tovra_FFTInit_C_SC32", fft.init, error) &&
           bind(handle, "Tovra_FFTFwd_CToC_SC32_Sfs", fft.forward, error) &&
           bind(handle, "Tovra_FFTInv_CToC_SC32_Sfs", fft.inverse, error);
}

void *open(const std::string &name, std::string &error) {
    void *h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        const char *e = dlerror();
        error = std::string("cannot load ") + name + ": " + (e ? e : "?");
    }
    return h;
}

bool isOwnCopy(const FftFunctions &fft) {
    const FftFunctions own = staticFft();
    return fft.init == own.init || fft.forward == own.forward || fft.inverse == own.inverse;
}

}  // namespace

LoadedEngine loadEngine(const std::string &name) {
    LoadedEngine lib;
    void *h = open(name, lib.error);
    if (h == nullptr) return lib;
    if (!bind(h, "Tovra_ipcANR_GetSize", lib.engine.getSize, lib.error) ||
        !bind(h, "Tovra_ipcANR_Init", lib.engine.init, lib.error) ||
        !bind(h, "Tovra_ipcANR_Apply", lib.engine.apply, lib.error) ||
        !bind(h, "Tovra_ipcANR_GetVersion", lib.engine.getVersion, lib.error) || !bindFft(h, lib.fft, lib.error))
        return lib;
    // The kit's own copy is never exported, so it cannot be what the engine
    // is bound to; if it were, checks 2 and 3 would test the wrong FFT.
    if (isOwnCopy(lib.fft)) {
        lib.error = "the engine's FFT resolved to the copy inside the kit (the kit was linked with exported symbols)";
        return lib;
    }
    lib.path = pathOf(reinterpret_cast<void *>(lib.engine.apply));
    lib.fftPath = pathOf(reinterpret_cast<void *>(lib.fft.forward));
    lib.ok = true;
    return lib;
}

LoadedFft loadFft(const std::string &name) {
    LoadedFft lib;
    void *h = open(name, lib.error);
    if (h == nullptr || !bindFft(h, lib.fft, lib.error)) return lib;
    if (isOwnCopy(lib.fft)) {
        lib.error = "the FFT resolved to the copy inside the kit";
        return lib;
    }
    lib.path = pathOf(reinterpret_cast<void *>(lib.fft.forward));
    lib.ok = true;
    return lib;
}

}  // namespace anr_conf
