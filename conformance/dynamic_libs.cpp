// Loading the engine's shared library and the common-services library at
// run time: the dynamic linker's own search (LD_LIBRARY_PATH, the kit's
// run path, the system's directories) finds them, as it does for a host
// program, so the libraries checked are the ones the device would load.
#include <dlfcn.h>

#include <string>
#include <type_traits>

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

// dlsym on a library's handle searches the library and the libraries it
// depends on: from the platform library's handle this finds its own FFT.
bool bindFft(void *handle, FftFunctions &fft, std::string &error) {
    return bind(handle, "Tovra_FFTInit_C_SC32", fft.init, error) &&
           bind(handle, "Tovra_FFTFwd_CToC_SC32_Sfs", fft.forward, error) &&
           bind(handle, "Tovra_FFTInv_CToC_SC32_Sfs", fft.inverse, error);
}

// The FFT a loaded engine's calls are bound to. The dynamic linker resolves
// the engine's references in the global scope first (the kit and the
// libraries it was linked with) and only then among the engine's own
// dependencies, which are all that dlsym on the engine's handle searches:
// a definition in the global scope wins.
bool bindEngineFft(void *handle, FftFunctions &fft, std::string &error) {
    if (!bindFft(handle, fft, error)) return false;
    const auto global = [](const char *name, auto &fn) {
        if (void *p = dlsym(RTLD_DEFAULT, name)) fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
    };
    global("Tovra_FFTInit_C_SC32", fft.init);
    global("Tovra_FFTFwd_CToC_SC32_Sfs", fft.forward);
    global("Tovra_FFTInv_CToC_SC32_Sfs", fft.inverse);
    return true;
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
        !bind(h, "Tovra_ipcANR_GetVersion", lib.engine.getVersion, lib.error) ||
        !bindEngineFft(h, lib.fft, lib.error))
        return lib;
    // The kit's own copy is never exported (conformance/kit.map), so it
    // cannot be what the engine is bound to; if it were, checks 2 and 3
    // would test the wrong FFT.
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
