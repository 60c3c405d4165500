/* SPDX-License-Identifier: BSD-3-Clause */
// The form of the engine's kernel lists: each area (fixedpoint, spectrum,
// detect, gain, pipeline) names every kernel it dispatches in one X-macro
// list, in <area>/<area>_kernels.h (the pipeline's is frame_kernels.h), one
// entry per kernel:
//
//   X(result, name, (parameters), (arguments), ARM, X86, WIDE, WASM)
//
//   ARM   the version NEON builds call directly: Neon, or Plain
//   X86   the baseline version of x86 builds: Sse2, or Plain
//   WIDE  Avx2 when an AVX2 version is chosen over X86 at load time on
//         processors that have it, else None
//   WASM  the version WebAssembly builds with SIMD128 call directly (a
//         module has no load-time choice): Simd128, or Plain
//
// Every kernel has nameX for each named suffix X and always namePlain, the
// reference: the vector versions give exactly its results for every input.
// From the list come the declarations of the versions this build has
// (TOVRA_KERNEL_DECLARE), the call the engine makes (TOVRA_KERNEL_CALL:
// name(arguments) runs the NEON version, the x86 one, the SIMD128 one, or
// the plain one),
// the x86 load-time choice in the area's dispatch file
// (fixedpoint/kernel_dispatch.h) and the tests' version lists
// (tests/support/kernel_versions.h).
#pragma once

#include "fixedpoint/simd.h"

// Version declarations, one helper per suffix.
#define TOVRA_KERNEL_DECLARE_Plain(result, name, params)
#define TOVRA_KERNEL_DECLARE_None(result, name, params)
#if defined(ANR_SIMD_NEON)
#define TOVRA_KERNEL_DECLARE_Neon(result, name, params) result name##Neon params noexcept;
#else
#define TOVRA_KERNEL_DECLARE_Neon(result, name, params)
#endif
#if defined(ANR_SIMD_WASM)
#define TOVRA_KERNEL_DECLARE_Simd128(result, name, params) result name##Simd128 params noexcept;
#else
#define TOVRA_KERNEL_DECLARE_Simd128(result, name, params)
#endif
#if defined(ANR_SIMD_X86)
#define TOVRA_KERNEL_DECLARE_Sse2(result, name, params) result name##Sse2 params noexcept;
// The AVX2 version and the entry point chosen at load time (an ifunc).
#define TOVRA_KERNEL_DECLARE_Avx2(result, name, params) \
    result name##Avx2 params noexcept;                  \
    result name##Vector params noexcept;
#else
#define TOVRA_KERNEL_DECLARE_Sse2(result, name, params)
#define TOVRA_KERNEL_DECLARE_Avx2(result, name, params)
#endif

#define TOVRA_KERNEL_DECLARE(result, name, params, args, arm, x86, wide, wasm) \
    result name##Plain params noexcept;                                        \
    TOVRA_KERNEL_DECLARE_##arm(result, name, params)                           \
    TOVRA_KERNEL_DECLARE_##x86(result, name, params)                           \
    TOVRA_KERNEL_DECLARE_##wide(result, name, params)                          \
    TOVRA_KERNEL_DECLARE_##wasm(result, name, params)

// The version the engine calls: on x86 the load-time entry where there is
// an AVX2 version, the baseline one otherwise.
#define TOVRA_KERNEL_X86_Avx2(name, x86) name##Vector
#define TOVRA_KERNEL_X86_None(name, x86) name##x86
#if defined(ANR_SIMD_NEON)
#define TOVRA_KERNEL_CHOSEN(name, arm, x86, wide, wasm) name##arm
#elif defined(ANR_SIMD_X86)
#define TOVRA_KERNEL_CHOSEN(name, arm, x86, wide, wasm) TOVRA_KERNEL_X86_##wide(name, x86)
#elif defined(ANR_SIMD_WASM)
#define TOVRA_KERNEL_CHOSEN(name, arm, x86, wide, wasm) name##wasm
#else
#define TOVRA_KERNEL_CHOSEN(name, arm, x86, wide, wasm) name##Plain
#endif

#define TOVRA_KERNEL_CALL(result, name, params, args, arm, x86, wide, wasm) \
    result inline name params noexcept { return TOVRA_KERNEL_CHOSEN(name, arm, x86, wide, wasm) args; }

// For an instruction set's file whose versions come from a shared driver (a
// lane header's template over the set's operations, as `Lanes`): defines
// name<ISA>(parameters) as Lanes::name(arguments) for every kernel of the
// list whose column names that set, as LIST(TOVRA_LANES_DEFINE_NEON).
#define TOVRA_LANES_DEFINE_IF_Plain(result, name, params, args, isa)
#define TOVRA_LANES_DEFINE_IF_None(result, name, params, args, isa)
#define TOVRA_LANES_DEFINE_IF_ISA(result, name, params, args, isa) \
    result name##isa params noexcept { return Lanes::name args; }
#define TOVRA_LANES_DEFINE_IF_Neon TOVRA_LANES_DEFINE_IF_ISA
#define TOVRA_LANES_DEFINE_IF_Sse2 TOVRA_LANES_DEFINE_IF_ISA
#define TOVRA_LANES_DEFINE_IF_Avx2 TOVRA_LANES_DEFINE_IF_ISA
#define TOVRA_LANES_DEFINE_IF_Simd128 TOVRA_LANES_DEFINE_IF_ISA
#define TOVRA_LANES_DEFINE_NEON(result, name, params, args, arm, x86, wide, wasm) \
    TOVRA_LANES_DEFINE_IF_##arm(result, name, params, args, Neon)
#define TOVRA_LANES_DEFINE_SSE2(result, name, params, args, arm, x86, wide, wasm) \
    TOVRA_LANES_DEFINE_IF_##x86(result, name, params, args, Sse2)
#define TOVRA_LANES_DEFINE_AVX2(result, name, params, args, arm, x86, wide, wasm) \
    TOVRA_LANES_DEFINE_IF_##wide(result, name, params, args, Avx2)
#define TOVRA_LANES_DEFINE_SIMD128(result, name, params, args, arm, x86, wide, wasm) \
    TOVRA_LANES_DEFINE_IF_##wasm(result, name, params, args, Simd128)
