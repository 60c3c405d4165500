# SPDX-License-Identifier: BSD-3-Clause
# Detectors: sub-band presence, stable tone, the two frame detectors, and the
# detectors seen through the whole pipeline.
anr_add_gtest(detect_subband_presence_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/subband_presence_test.cpp
  LIBS tovra_anr)
anr_add_gtest(detect_stable_tone_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stable_tone_test.cpp
  LIBS tovra_anr)
anr_add_gtest(detect_stationarity_vad_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stationarity_vad_test.cpp
  LIBS tovra_anr)
anr_add_gtest(detect_shape_vad_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shape_vad_test.cpp
  LIBS tovra_anr)
anr_add_gtest(detect_pipeline_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/detector_pipeline_test.cpp
  LIBS tovra_anr)
# Internal fast paths of the detectors: white box, statically linked.
anr_add_gtest(detect_kernels_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/detect_kernels_test.cpp
  LIBS tovra_anr_objects vesk_common)
