// SPDX-License-Identifier: BSD-3-Clause
// 32-bit fixed-point complex FFT of 2^order points (order 1..9): forward
// unscaled, inverse with 1/N, bins in natural order. The entry points check
// their arguments, look at the input once (its largest component and
// whether it is real), plan the scaling from that (fft_plan.h) and run the
// passes: NEON on aarch64 and on 32-bit ARM built with NEON, SIMD128 in
// WebAssembly built with it; on x86-64 AVX2 or SSE4.1 when the processor has
// them, chosen once by the dynamic linker when the library is loaded
// (an ifunc), or the plain passes.
//
// Arithmetic: data int32, twiddles Q31 (kTwiddles), every product rounded
// on its own, (b * w + 2^30) >> 31; sums are plain int32 sums that the plan
// keeps from overflowing. Input with the `order` bits of headroom that the
// caller promises is transformed without saturation; input without it is
// scaled down on the way and the result saturated, never undefined.
// A forward transform of real input with that headroom runs at half length
// with a split step, and its output is exactly conjugate-symmetric.
//
// The caller's area holds only a small header; the tables are read-only
// data. Besides dst, a call keeps at most 2 KB of work on the stack (half
// of the longest transform's buffer) while it runs; a forward of real data
// none.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "fft_kernels.h"
#include "fft_tables.h"
#include "fft_twiddles.h"
#include "vesk_common/vesk_common.h"

#if !defined(ANR_SIMD)
#define ANR_SIMD 0
#endif

namespace {

using vesk::fft::kMaxOrder;
using vesk::fft::kMaxPoints;

// "VFFT": marks an area prepared by the init call.
constexpr uint32_t kMagic = 0x56464654u;

// What the transforms keep in the caller's area.
struct FftState {
    uint32_t magic;
    int32_t order;
};
static_assert(sizeof(FftState) <= VESK_FFT_SPEC_BYTES);
static_assert(alignof(FftState) <= 8);

}  // namespace

namespace {

using vesk::fft::InputSummary;
using vesk::fft::Plan;

using SummariseFn = InputSummary (*)(const int32_t*, int32_t) noexcept;
using RunFn = void (*)(const Plan&, const int32_t*, int32_t*, int32_t*) noexcept;

// The whole transform with one set of kernels; the plain passes take over
// where the vector ones do not reach (the smallest orders). A forward of real
// data works in dst alone; every other call takes work from the stack, in a
// frame of its own so that the real forward's stack carries none of it.
template <RunFn kRun>
[[gnu::noinline]] void runWithWork(const Plan& plan, const int32_t* src, int32_t* dst) noexcept {
    alignas(32) int32_t work[vesk::fft::kWorkInts];  // half a full-length buffer: see fft_kernels.h
    kRun(plan, src, dst, work);
}

// kVectorRun: kRun is a vector version (not runPlain). A template argument,
// since comparing the two functions' addresses is no constant expression
// where the sanitizers instrument them.
template <SummariseFn kSummarise, RunFn kRun, bool kVectorRun = true>
void transformWith(bool inverse, int32_t order, const int32_t* src, int32_t* dst) noexcept {
    const int32_t n = int32_t{1} << order;
    const bool vector = order >= vesk::fft::kMinVectorOrder;
    const InputSummary s = vector ? kSummarise(src, n) : vesk::fft::summarisePlain(src, n);
    // The vector versions look their plan up; the plain passes alone (a build
    // without them, or an x86 processor without SSE4.1) plan it, which keeps
    // their frame as small as it was.
    const Plan plan = kVectorRun && vector ? vesk::fft::plannedFor(order, inverse, s) : vesk::fft::planFor(order, inverse, s);
    if (plan.realInput) {
        (vector ? kRun : vesk::fft::runPlain)(plan, src, dst, nullptr);
    } else if (vector) {
        runWithWork<kRun>(plan, src, dst);
    } else {
        runWithWork<vesk::fft::runPlain>(plan, src, dst);
    }
}

using TransformFn = void (*)(bool, int32_t, const int32_t*, int32_t*) noexcept;

#if ANR_SIMD && defined(__ARM_NEON)
constexpr TransformFn kTransform = transformWith<vesk::fft::summariseNeon, vesk::fft::runNeon>;
void transform(bool inverse, int32_t order, const int32_t* src, int32_t* dst) noexcept {
    kTransform(inverse, order, src, dst);
}
#elif ANR_SIMD && defined(__wasm_simd128__)
constexpr TransformFn kTransform = transformWith<vesk::fft::summariseSimd128, vesk::fft::runSimd128>;
void transform(bool inverse, int32_t order, const int32_t* src, int32_t* dst) noexcept {
    kTransform(inverse, order, src, dst);
}
#elif ANR_SIMD && defined(__x86_64__) && defined(__GNUC__)
// What the processor and the operating system support, read with cpuid and
// xgetbv directly: the resolver runs while the dynamic linker relocates the
// library, before any other library (or a sanitizer's runtime) is ready, so
// it calls nothing and is not instrumented (GNU attribute spelling: clang 14
// knows neither attribute in the [[gnu::...]] form).
#define VESK_UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined", "thread"), no_stack_protector))
VESK_UNINSTRUMENTED inline bool cpuHas(bool avx2) noexcept {
    // The cpuid macros are the instruction itself; cpuid.h's __get_cpuid
    // helpers are functions that a sanitizer build may leave out of line and
    // instrument, and their shadow-memory checks would fault this early.
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    const unsigned maxLeaf = a;
    if (maxLeaf < 1) return false;
    __cpuid(1, a, b, c, d);
    const bool sse41 = (c & bit_SSE4_1) != 0;
    if (!avx2) return sse41;
    // AVX2 also needs the operating system to save the YMM registers.
    if (maxLeaf < 7 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
    unsigned xcrLo = 0, xcrHi = 0;
    __asm__("xgetbv" : "=a"(xcrLo), "=d"(xcrHi) : "c"(0));
    if ((xcrLo & 6u) != 6u) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_AVX2) != 0;
}

extern "C" {
// Runs once, when the dynamic linker resolves the transform.
VESK_UNINSTRUMENTED TransformFn
vesk_fft_resolve_transform() {
    if (cpuHas(true)) return transformWith<vesk::fft::summariseAvx2, vesk::fft::runAvx2>;
    if (cpuHas(false)) return transformWith<vesk::fft::summariseSse41, vesk::fft::runSse41>;
    return transformWith<vesk::fft::summarisePlain, vesk::fft::runPlain, false>;
}
}
}  // namespace
// The ifunc lives outside the unnamed namespace: clang 14 gives an ifunc a
// global binding even there and would export it; out here the library's
// hidden visibility applies.
extern "C" void vesk_fft_transform(bool inverse, int32_t order, const int32_t* src, int32_t* dst) noexcept
    __attribute__((ifunc("vesk_fft_resolve_transform")));
namespace {
inline void transform(bool inverse, int32_t order, const int32_t* src, int32_t* dst) noexcept {
    vesk_fft_transform(inverse, order, src, dst);
}
#else
void transform(bool inverse, int32_t order, const int32_t* src, int32_t* dst) noexcept {
    transformWith<vesk::fft::summarisePlain, vesk::fft::runPlain, false>(inverse, order, src, dst);
}
#endif

[[nodiscard]] bool aligned8(const void* p) noexcept {
    return reinterpret_cast<uintptr_t>(p) % 8u == 0;
}

// The prepared order, or 0 when the area was not prepared (or is null or
// misaligned).
[[nodiscard]] int32_t preparedOrder(const void* fftSpec) noexcept {
    if (fftSpec == nullptr || !aligned8(fftSpec)) return 0;
    uint32_t magic = 0;
    int32_t order = 0;
    std::memcpy(&magic, fftSpec, sizeof magic);
    std::memcpy(&order, static_cast<const unsigned char*>(fftSpec) + sizeof magic, sizeof order);
    if (magic != kMagic || order < 1 || order > kMaxOrder) return 0;
    return order;
}

// True when the n complex values at a and at b share any byte.
[[nodiscard]] bool overlaps(const int32_t* a, const int32_t* b, int32_t n) noexcept {
    const uintptr_t pa = reinterpret_cast<uintptr_t>(a);
    const uintptr_t pb = reinterpret_cast<uintptr_t>(b);
    const uintptr_t bytes = static_cast<uintptr_t>(n) * 2u * sizeof(int32_t);
    return pa < pb + bytes && pb < pa + bytes;
}

int32_t run(bool inverse, const int32_t* src, int32_t* dst, const void* fftSpec, int32_t scaleFactor) noexcept {
    if (scaleFactor != 0 || src == nullptr || dst == nullptr) return -1;
    const int32_t order = preparedOrder(fftSpec);
    if (order == 0) return -1;
    if (overlaps(src, dst, int32_t{1} << order)) return -1;
    transform(inverse, order, src, dst);
    return 0;
}

}  // namespace

extern "C" {

VESK_COMMON_API int32_t Tovra_FFTInit_C_SC32(void* fftSpec, int32_t order) {
    if (fftSpec == nullptr || !aligned8(fftSpec) || order < 1 || order > kMaxOrder) return -1;
    auto* st = ::new (fftSpec) FftState;
    st->magic = kMagic;
    st->order = order;
    return 0;
}

VESK_COMMON_API int32_t Tovra_FFTFwd_CToC_SC32_Sfs(const int32_t* src, int32_t* dst, const void* fftSpec,
                                                   int32_t scaleFactor) {
    return run(false, src, dst, fftSpec, scaleFactor);
}

VESK_COMMON_API int32_t Tovra_FFTInv_CToC_SC32_Sfs(const int32_t* src, int32_t* dst, const void* fftSpec,
                                                   int32_t scaleFactor) {
    return run(true, src, dst, fftSpec, scaleFactor);
}

}  // extern "C"
