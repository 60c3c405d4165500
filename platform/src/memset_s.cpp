// SPDX-License-Identifier: BSD-3-Clause
// Bounds-checked memory fill. The engine uses it to clear state it is about
// to release, so the fill must survive optimisation even when the memory is
// never read again: after std::memset, an empty asm statement that takes the
// pointer and clobbers memory tells the compiler the bytes may be observed.
#include <cstring>

#include "vesk_common/vesk_common.h"

namespace {

// Keeps the stores to p from being removed as dead.
inline void keepStores(void* p) noexcept { __asm__ __volatile__("" : : "r"(p) : "memory"); }

}  // namespace

extern "C" {

VESK_COMMON_API int memset_s(void* dest, size_t destSize, int value, size_t count) {
    if (dest == nullptr) return -1;
    // A fill longer than the destination is refused, but the whole
    // destination is still filled (nothing beyond it).
    const size_t n = count <= destSize ? count : destSize;
    if (n != 0) {
        std::memset(dest, static_cast<unsigned char>(value), n);
        keepStores(dest);
    }
    return count <= destSize ? 0 : -1;
}

}  // extern "C"
