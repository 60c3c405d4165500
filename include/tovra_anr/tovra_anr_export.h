/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * Symbol visibility for the noise-reduction library.
 *
 * The library is built with hidden visibility; only declarations marked
 * TOVRA_ANR_API are exported. Consumers see plain declarations.
 */
#ifndef TOVRA_ANR_EXPORT_H
#define TOVRA_ANR_EXPORT_H

#if defined(TOVRA_ANR_BUILDING) && defined(__GNUC__)
#define TOVRA_ANR_API __attribute__((visibility("default")))
#else
#define TOVRA_ANR_API
#endif

#ifdef __cplusplus
#define TOVRA_ANR_EXTERN_C_BEGIN extern "C" {
#define TOVRA_ANR_EXTERN_C_END }
#else
#define TOVRA_ANR_EXTERN_C_BEGIN
#define TOVRA_ANR_EXTERN_C_END
#endif

#endif /* TOVRA_ANR_EXPORT_H */
