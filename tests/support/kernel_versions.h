/* SPDX-License-Identifier: BSD-3-Clause */
// The exactness harness of the kernel tests: every version of a kernel that
// this build and this processor have, made from the same kernel lists the
// engine is built from (fixedpoint/kernel_list.h), so that a version added
// to a list is tested without touching a test.
//
// For each kernel k of an area's list, tovra::<namespace>::test::kVersions()
// (tovra::fx, spectrum, detect, gain, pipeline) returns
// {"plain", kPlain} first, then "neon", "sse2", "avx2" (the last only on
// processors with AVX2) and "simd128" where the build has them, and "engine", the call
// the engine makes. A test runs each on the same inputs and compares every
// output with the plain one's, naming the version in any failure:
//
//   for (const auto &[isa, run] : tovra::fx::test::divideEachVersions()) ...
#pragma once

#include <vector>

#include "detect/detect_kernels.h"
#include "fixedpoint/fixedpoint_kernels.h"
#include "gain/gain_kernels.h"
#include "pipeline/frame_kernels.h"
#include "spectrum/analysis_kernels.h"

namespace tovra::test {

template <class F>
struct KernelVersion {
    const char *isa;
    F *run;
};

template <class F>
using KernelVersions = std::vector<KernelVersion<F>>;

// True when this processor runs the AVX2 versions.
[[nodiscard]] inline bool hasAvx2() noexcept {
#if defined(ANR_SIMD_X86)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace tovra::test

#define TOVRA_TEST_VERSION_Plain(name)
#define TOVRA_TEST_VERSION_None(name)
#if defined(ANR_SIMD_NEON)
#define TOVRA_TEST_VERSION_Neon(name) v.push_back({"neon", name##Neon});
#else
#define TOVRA_TEST_VERSION_Neon(name)
#endif
#if defined(ANR_SIMD_WASM)
#define TOVRA_TEST_VERSION_Simd128(name) v.push_back({"simd128", name##Simd128});
#else
#define TOVRA_TEST_VERSION_Simd128(name)
#endif
#if defined(ANR_SIMD_X86)
#define TOVRA_TEST_VERSION_Sse2(name) v.push_back({"sse2", name##Sse2});
#define TOVRA_TEST_VERSION_Avx2(name) \
    if (tovra::test::hasAvx2()) v.push_back({"avx2", name##Avx2});
#else
#define TOVRA_TEST_VERSION_Sse2(name)
#define TOVRA_TEST_VERSION_Avx2(name)
#endif

#define TOVRA_TEST_VERSIONS_OF(result, name, params, args, arm, x86, wide, wasm)      \
    inline tovra::test::KernelVersions<decltype(name##Plain)> name##Versions() {     \
        tovra::test::KernelVersions<decltype(name##Plain)> v{{"plain", name##Plain}}; \
        TOVRA_TEST_VERSION_##arm(name) TOVRA_TEST_VERSION_##x86(name)                \
            TOVRA_TEST_VERSION_##wide(name) TOVRA_TEST_VERSION_##wasm(name)          \
                v.push_back({"engine", name});                                       \
        return v;                                                                    \
    }

namespace tovra::fx::test {
TOVRA_FIXEDPOINT_KERNELS(TOVRA_TEST_VERSIONS_OF)
}  // namespace tovra::fx::test
namespace tovra::spectrum::test {
TOVRA_SPECTRUM_KERNELS(TOVRA_TEST_VERSIONS_OF)
}  // namespace tovra::spectrum::test
namespace tovra::detect::test {
TOVRA_DETECT_KERNELS(TOVRA_TEST_VERSIONS_OF)
}  // namespace tovra::detect::test
namespace tovra::gain::test {
TOVRA_GAIN_KERNELS(TOVRA_TEST_VERSIONS_OF)
}  // namespace tovra::gain::test
namespace tovra::pipeline::test {
TOVRA_FRAME_KERNELS(TOVRA_TEST_VERSIONS_OF)
}  // namespace tovra::pipeline::test
