# SPDX-License-Identifier: BSD-3-Clause
# Noise estimate, gain rule, the alternative minimum-gain rule and the bin
# weighting.
anr_add_gtest(gain_noise_estimate_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/noise_estimate_test.cpp
  LIBS tovra_anr)
anr_add_gtest(gain_rule_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gain_rule_test.cpp
  LIBS tovra_anr)
anr_add_gtest(gain_min_gain_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/min_gain_test.cpp
  LIBS tovra_anr)
# Internal fast paths of the gain stages: white box, statically linked.
anr_add_gtest(gain_kernels_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gain_kernels_test.cpp
  LIBS tovra_anr_objects vesk_common)
