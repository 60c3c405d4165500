/* SPDX-License-Identifier: BSD-3-Clause */
// The x86 load-time choice of an area's kernels, made from its kernel list
// (fixedpoint/kernel_list.h): for every kernel with an AVX2 version, an
// ifunc nameVector whose resolver returns nameAvx2 on processors with AVX2
// and the baseline version otherwise. Each area's dispatch file expands
//
//   namespace tovra::area { TOVRA_X86_DISPATCH(TOVRA_AREA_KERNELS) }
//
// and nothing else. The dynamic linker runs each resolver once, while it
// relocates the library (fixedpoint/cpu_features.h says why they call
// nothing): there is no table, no init call and no state of ours.
#pragma once

#include "fixedpoint/cpu_features.h"
#include "fixedpoint/kernel_list.h"

#if defined(ANR_SIMD_X86)

#define TOVRA_X86_STRINGIFY(x) #x

#define TOVRA_X86_DISPATCH_None(result, name, params, x86)
// The resolver has C linkage so that the ifunc can name it; it sits in the
// area's namespace, which leaves its symbol name unqualified.
#define TOVRA_X86_DISPATCH_Avx2(result, name, params, x86)                                   \
    extern "C" TOVRA_X86_RESOLVER auto tovra_resolve_##name()->decltype(&name##x86) {        \
        return tovra::cpu::hasAvx2() ? name##Avx2 : name##x86;                               \
    }                                                                                        \
    result name##Vector params noexcept __attribute__((ifunc(TOVRA_X86_STRINGIFY(tovra_resolve_##name))));

#define TOVRA_X86_DISPATCH_ONE(result, name, params, args, arm, x86, wide, wasm) \
    TOVRA_X86_DISPATCH_##wide(result, name, params, x86)

#define TOVRA_X86_DISPATCH(list) list(TOVRA_X86_DISPATCH_ONE)

#else

#define TOVRA_X86_DISPATCH(list)

#endif
