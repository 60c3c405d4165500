# SPDX-License-Identifier: BSD-3-Clause
# Cases of this area are registered here with anr_add_gtest().
# The platform library does not export its include directory, hence
# vesk_common_headers; the FFT test also reads the internal twiddle table.
anr_add_gtest(vesk_fft_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fft_sc32_test.cpp
  LIBS vesk_common vesk_common_headers)
target_include_directories(vesk_fft_test PRIVATE ${PROJECT_SOURCE_DIR}/platform/src)

anr_add_gtest(vesk_memset_s_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/memset_s_test.cpp
  LIBS vesk_common vesk_common_headers)

# Every vector version of the transform against the plain passes.
anr_add_gtest(vesk_fft_kernels_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fft_kernels_test.cpp
  LIBS vesk_fft_kernels)
