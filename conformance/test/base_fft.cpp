// SPDX-License-Identifier: BSD-3-Clause
// Our FFT under other names, for the spoiled libvesk_common of the kit's
// own tests (spoiled_fft.cpp exports the real names around it).
#define Tovra_FFTInit_C_SC32 anr_base_FFTInit_C_SC32
#define Tovra_FFTFwd_CToC_SC32_Sfs anr_base_FFTFwd_CToC_SC32_Sfs
#define Tovra_FFTInv_CToC_SC32_Sfs anr_base_FFTInv_CToC_SC32_Sfs
#include "platform/src/fft_sc32.cpp"
