// SPDX-License-Identifier: BSD-3-Clause
// Loading the engine's shared library and the common-services library at
// run time: the dynamic linker's own search (LD_LIBRARY_PATH, the kit's
// run path, the system's directories) finds them, as it does for a host
// program, so the libraries checked are the ones the device would load.
// The report names the files found, in full, and warns when one was found
// through a run path that a build folder left in a program or library.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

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

// The file that holds a symbol, as the dynamic linker found it.
std::string fileOf(void *symbol) {
    Dl_info info{};
    if (symbol != nullptr && dladdr(symbol, &info) != 0 && info.dli_fname != nullptr) return info.dli_fname;
    return "";
}

std::string realPath(const std::string &path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

std::string directoryOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// The full path of a library file as found, with the file a link names:
// "/usr/lib/libtovra_anr.so.1 (libtovra_anr.so.1.0.0)".
std::string absolute(const std::string &found) {
    char cwd[PATH_MAX];
    if (found.empty() || found[0] == '/' || getcwd(cwd, sizeof cwd) == nullptr) return found;
    return std::string(cwd) + "/" + (found.rfind("./", 0) == 0 ? found.substr(2) : found);
}

std::string describe(const std::string &found) {
    if (found.empty()) return "(unknown)";
    // The folder made canonical ("bin/../lib" as a run path gives it), the
    // file's own name kept: it is the name the loader looked for.
    const std::string found1 = absolute(found);
    const size_t slash = found1.rfind('/');
    if (slash == std::string::npos) return found1;
    const std::string full = realPath(directoryOf(found1)) + found1.substr(slash);
    const std::string target = realPath(full);
    const std::string name = target.substr(target.rfind('/') + 1);
    if (target != full && full.substr(full.rfind('/') + 1) != name)
        return full + " (" + (directoryOf(target) == directoryOf(full) ? name : target) + ")";
    return full;
}

// The run path (DT_RUNPATH, else DT_RPATH) recorded in an ELF file of this
// program's own class and byte order; empty when there is none.
std::string runPathOf(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ElfW(Ehdr) eh;
    if (bytes.size() < sizeof eh) return "";
    std::memcpy(&eh, bytes.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_phentsize != sizeof(ElfW(Phdr))) return "";
    std::vector<ElfW(Phdr)> ph(eh.e_phnum);
    if (eh.e_phoff + ph.size() * sizeof(ElfW(Phdr)) > bytes.size()) return "";
    std::memcpy(ph.data(), bytes.data() + eh.e_phoff, ph.size() * sizeof(ElfW(Phdr)));
    auto offsetOf = [&](ElfW(Addr) address) -> size_t {
        for (const ElfW(Phdr) &p : ph)
            if (p.p_type == PT_LOAD && address >= p.p_vaddr && address < p.p_vaddr + p.p_filesz)
                return static_cast<size_t>(address - p.p_vaddr + p.p_offset);
        return bytes.size();
    };
    size_t strtab = bytes.size(), runpath = SIZE_MAX, rpath = SIZE_MAX;
    for (const ElfW(Phdr) &p : ph) {
        if (p.p_type != PT_DYNAMIC || p.p_offset + p.p_filesz > bytes.size()) continue;
        for (size_t at = p.p_offset; at + sizeof(ElfW(Dyn)) <= p.p_offset + p.p_filesz; at += sizeof(ElfW(Dyn))) {
            ElfW(Dyn) d;
            std::memcpy(&d, bytes.data() + at, sizeof d);
            if (d.d_tag == DT_NULL) break;
            if (d.d_tag == DT_STRTAB) strtab = offsetOf(d.d_un.d_ptr);
            if (d.d_tag == DT_RUNPATH) runpath = d.d_un.d_val;
            if (d.d_tag == DT_RPATH) rpath = d.d_un.d_val;
        }
    }
    const size_t entry = runpath != SIZE_MAX ? runpath : rpath;
    if (entry == SIZE_MAX || strtab >= bytes.size() || strtab + entry >= bytes.size()) return "";
    const char *text = bytes.data() + strtab + entry;
    return std::string(text, strnlen(text, bytes.size() - strtab - entry));
}

// A CMake build folder: CMakeCache.txt in the folder or one of its parents.
bool inBuildTree(std::string dir) {
    for (int up = 0; up < 4 && !dir.empty() && dir != "/"; ++up) {
        if (access((dir + "/CMakeCache.txt").c_str(), F_OK) == 0) return true;
        dir = directoryOf(dir);
    }
    return false;
}

// The entry of `object`'s run path through which `found` was found, when it
// is an absolute path into a build folder ($ORIGIN entries move with the
// files and are what an installed tree carries).
std::string buildTreeEntry(const std::string &object, const std::string &found) {
    if (found.empty()) return "";
    const std::string dir = realPath(directoryOf(absolute(found)));
    const std::string runPath = runPathOf(object) + ":";
    for (size_t start = 0, colon; (colon = runPath.find(':', start)) != std::string::npos; start = colon + 1) {
        const std::string entry = runPath.substr(start, colon - start);
        if (entry.empty() || entry[0] != '/' || entry.find("ORIGIN") != std::string::npos) continue;
        if (realPath(entry) == dir && inBuildTree(entry)) return entry;
    }
    return "";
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

LoadedEngine loadEngine(const std::string &name, bool namedByPath) {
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
    const std::string engineFile = fileOf(reinterpret_cast<void *>(lib.engine.apply));
    const std::string fftFile = fileOf(reinterpret_cast<void *>(lib.fft.forward));
    lib.path = describe(engineFile);
    const std::string target = realPath(absolute(engineFile));
    const size_t so = target.rfind(".so.");
    if (so != std::string::npos && std::count(target.begin() + static_cast<long>(so) + 4, target.end(), '.') == 2)
        lib.release = target.substr(so + 4);
    lib.fftPath = describe(fftFile);
    // The kit's run path finds the engine, the engine's finds the FFT.
    const std::string kitEntry = namedByPath ? "" : buildTreeEntry("/proc/self/exe", engineFile);
    const std::string engineEntry = buildTreeEntry(engineFile, fftFile);
    if (!kitEntry.empty())
        lib.buildTreeWarning += "the engine library was found through the kit's run path into its build folder (" +
                                kitEntry + "): this is the build folder's engine, not a device's\n";
    if (!engineEntry.empty())
        lib.buildTreeWarning += "libvesk_common was found through the engine library's run path into its build "
                                "folder (" + engineEntry + "): a device folder without libvesk_common would use the "
                                "build machine's; copy an installed tree (cmake --install BUILD --prefix STAGING) or "
                                "the packages to the device, not the build folder\n";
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
    lib.path = describe(fileOf(reinterpret_cast<void *>(lib.fft.forward)));
    lib.ok = true;
    return lib;
}

}  // namespace anr_conf
