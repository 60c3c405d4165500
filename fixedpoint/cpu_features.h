/* SPDX-License-Identifier: BSD-3-Clause */
// Load-time choice of a kernel's wider x86 version: the features of the
// processor, read with cpuid and xgetbv, for ifunc resolvers.
//
// A kernel with an AVX2 version beside its baseline one (SSE2, or the plain
// loop) has an entry point that is an ifunc whose resolver returns the AVX2
// version when `tovra::cpu::hasAvx2()` holds and the baseline version
// otherwise; fixedpoint/kernel_dispatch.h makes them from the kernel lists,
// one dispatch file per area. The dynamic
// linker runs the resolver once, while it relocates the library, before any
// other library or a sanitizer's runtime is ready: so the resolver and this
// check call nothing and are not instrumented. Nothing is switched after
// that, and there is no state of ours.
#pragma once

#include "fixedpoint/simd.h"

#if defined(ANR_SIMD_X86)
#include <cpuid.h>

// Not instrumented by any sanitizer and without a stack protector. Spelled
// as a GNU attribute list because clang 14 knows neither attribute in the
// [[gnu::...]] form.
#define TOVRA_X86_UNINSTRUMENTED \
    __attribute__((no_sanitize("address", "undefined", "thread"), no_stack_protector))

// The attributes every resolver carries: not instrumented, and kept. A
// resolver is not static: clang mangles the names of internal extern "C"
// functions, and the ifunc would then name no function. The hidden
// visibility of the build keeps it out of the library's exports.
#define TOVRA_X86_RESOLVER TOVRA_X86_UNINSTRUMENTED __attribute__((used))

namespace tovra::cpu {

// True when the processor has AVX2 and the operating system saves the
// YMM registers.
TOVRA_X86_UNINSTRUMENTED inline bool hasAvx2() noexcept {
    // The cpuid macros expand to the instruction itself; the header's
    // __get_cpuid helpers are functions that a sanitizer build may leave out
    // of line and instrument, and their shadow-memory checks would fault
    // this early.
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    if (a < 7) return false;  // the highest leaf must reach the extended features
    __cpuid(1, a, b, c, d);
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
    unsigned xcrLo = 0, xcrHi = 0;
    __asm__("xgetbv" : "=a"(xcrLo), "=d"(xcrHi) : "c"(0));
    if ((xcrLo & 6u) != 6u) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_AVX2) != 0;
}

}  // namespace tovra::cpu
#endif
