// Plain and vector versions of the exported fills and minimum, defined in
// fixedpoint/shift_copy.cpp beside the C entry points that use them. The
// plain loops are the reference; the vector ones give the same results.
#pragma once

#include <cstdint>

#include "fixedpoint/simd.h"

namespace tovra::fx {

// dst[i] = value for i < count; nothing for count <= 0.
void setInt16Plain(int16_t *dst, int32_t count, int16_t value) noexcept;
void setInt32Plain(int32_t *dst, int32_t count, int32_t value) noexcept;

// Minimum of x[0] and x[i] for i < count: x[0] is read for any count.
[[nodiscard]] int32_t minInt32Plain(const int32_t *x, int32_t count) noexcept;

#if defined(ANR_SIMD_ANY)
void setInt16Vector(int16_t *dst, int32_t count, int16_t value) noexcept;
void setInt32Vector(int32_t *dst, int32_t count, int32_t value) noexcept;
[[nodiscard]] int32_t minInt32Vector(const int32_t *x, int32_t count) noexcept;
#endif

// What the C entry points run: the vector version where there is one.
#if defined(ANR_SIMD_ANY)
#define TOVRA_ARRAY_KERNEL(name) name##Vector
#else
#define TOVRA_ARRAY_KERNEL(name) name##Plain
#endif

inline void setInt16(int16_t *dst, int32_t count, int16_t value) noexcept {
    TOVRA_ARRAY_KERNEL(setInt16)(dst, count, value);
}
inline void setInt32(int32_t *dst, int32_t count, int32_t value) noexcept {
    TOVRA_ARRAY_KERNEL(setInt32)(dst, count, value);
}
[[nodiscard]] inline int32_t minInt32(const int32_t *x, int32_t count) noexcept {
    return TOVRA_ARRAY_KERNEL(minInt32)(x, count);
}

#undef TOVRA_ARRAY_KERNEL

}  // namespace tovra::fx
