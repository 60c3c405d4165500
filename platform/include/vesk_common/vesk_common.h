/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * Common services the engine takes from the platform: a 32-bit fixed-point
 * complex FFT and a bounds-checked memory fill.
 *
 * This library is our own stand-in with the calling contract the engine
 * relies on, so that on a device the platform's library can take its place.
 */
#ifndef VESK_COMMON_H
#define VESK_COMMON_H

#include <stddef.h>
#include <stdint.h>

#if defined(VESK_COMMON_BUILDING) && defined(__GNUC__)
#define VESK_COMMON_API __attribute__((visibility("default")))
#else
#define VESK_COMMON_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes the FFT may keep in the caller's area (the engine reserves this many). */
#define VESK_FFT_SPEC_BYTES 7296

/*
 * Prepares the caller's area (VESK_FFT_SPEC_BYTES bytes, 8-byte aligned) for
 * transforms of 2^order points, order 1..9. Returns 0 on success, non-zero
 * for a null or misaligned area or an unsupported order.
 */
VESK_COMMON_API int32_t Tovra_FFTInit_C_SC32(void *fftSpec, int32_t order);

/*
 * Forward transform of 2^order complex int32 values (interleaved real,
 * imaginary): dst[k] = sum_n src[n] * exp(-2*pi*i*n*k/N), unscaled, bins in
 * natural order. src and dst are distinct. The caller gives src `order` bits
 * of headroom so the result cannot overflow; results are saturated all the
 * same. scaleFactor must be 0. Returns 0, or non-zero (writing nothing) for
 * an area that was not prepared or a non-zero scaleFactor.
 */
VESK_COMMON_API int32_t Tovra_FFTFwd_CToC_SC32_Sfs(const int32_t *src, int32_t *dst,
                                                   const void *fftSpec, int32_t scaleFactor);

/* Inverse transform including 1/N, so that inverse(forward(x)) = x within rounding. */
VESK_COMMON_API int32_t Tovra_FFTInv_CToC_SC32_Sfs(const int32_t *src, int32_t *dst,
                                                   const void *fftSpec, int32_t scaleFactor);

/*
 * Fills count bytes of dest (destSize bytes long) with (unsigned char)value.
 * Returns 0; non-zero for a null dest or count > destSize, in which case
 * the whole of dest is filled (when dest is not null) and nothing beyond it.
 */
VESK_COMMON_API int memset_s(void *dest, size_t destSize, int value, size_t count);

#ifdef __cplusplus
}
#endif

#endif /* VESK_COMMON_H */
