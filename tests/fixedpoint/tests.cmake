# SPDX-License-Identifier: BSD-3-Clause
anr_add_gtest(fixedpoint_shift_copy_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shift_copy_test.cpp
  LIBS tovra_anr)
anr_add_gtest(fixedpoint_nonlinear_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nonlinear_test.cpp
  LIBS tovra_anr)
anr_add_gtest(fixedpoint_smoothing_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/smoothing_test.cpp
  LIBS tovra_anr)
# The cheaper forms against their references: internal headers, so the test
# links a static copy of the engine for its include paths.
anr_add_gtest(fixedpoint_exact_paths_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exact_paths_test.cpp
  LIBS tovra_anr_objects vesk_common)
# Every version of the kernels of fixedpoint_kernels.h against its reference
# (tests/support/kernel_versions.h).
anr_add_gtest(fixedpoint_kernels_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fixedpoint_kernels_test.cpp
  LIBS tovra_anr_objects vesk_common)
