// The x86-64 entry of the vector minimum: the SSE2 form of minimum32.h or
// the AVX2 one of minimum32_avx2.cpp, chosen once by the dynamic linker.
#include "detect/minimum32.h"

#include "fixedpoint/cpu_features.h"

#if defined(ANR_SIMD_SSE2)

extern "C" {
TOVRA_X86_RESOLVER auto tovra_resolve_detect_minimum32() -> decltype(&tovra::detect::minimum32Sse2) {
    return tovra::cpu::hasAvx2() ? tovra::detect::minimum32Avx2 : tovra::detect::minimum32Sse2;
}
}

namespace tovra::detect {

int32_t minimum32Vector(const int32_t *v, int32_t count) noexcept
    __attribute__((ifunc("tovra_resolve_detect_minimum32")));

}  // namespace tovra::detect

#endif
