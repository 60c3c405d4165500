# SPDX-License-Identifier: BSD-3-Clause
anr_add_gtest(pipeline_analysis_synthesis_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/analysis_synthesis_test.cpp
  LIBS tovra_anr)
# The driver's own stages are internal: the stage-order check runs them by
# hand on a statically linked copy.
anr_add_gtest(pipeline_frame_driver_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_driver_test.cpp
  LIBS tovra_anr_objects vesk_common)
# The gain stage of the driver is internal: tested on a statically linked copy.
anr_add_gtest(pipeline_band_gain_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/band_gain_test.cpp
  LIBS tovra_anr_objects vesk_common)
anr_add_gtest(pipeline_noise_reduction_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/noise_reduction_test.cpp
  LIBS tovra_anr)
# Vector kernels against their plain loops, and the driver's fused analysis
# path against the exported stages: internal, on a statically linked copy.
anr_add_gtest(frame_kernels_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_kernels_test.cpp
  LIBS tovra_anr_objects vesk_common)
