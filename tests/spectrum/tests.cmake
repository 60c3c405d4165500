# SPDX-License-Identifier: BSD-3-Clause
anr_add_gtest(spectrum_bin_power_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bin_power_test.cpp
  LIBS tovra_anr)
anr_add_gtest(spectrum_band_mapping_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/band_mapping_test.cpp
  LIBS tovra_anr)
# The vector loops against the plain ones: internal entry points, so the
# test links a static copy of the engine.
anr_add_gtest(analysis_kernels_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/analysis_kernels_test.cpp
  LIBS tovra_anr_objects vesk_common)
