anr_add_gtest(fixedpoint_shift_copy_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shift_copy_test.cpp
  LIBS tovra_anr)
anr_add_gtest(fixedpoint_nonlinear_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nonlinear_test.cpp
  LIBS tovra_anr)
anr_add_gtest(fixedpoint_smoothing_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/smoothing_test.cpp
  LIBS tovra_anr)
