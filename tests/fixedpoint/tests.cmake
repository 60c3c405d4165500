anr_add_gtest(fixedpoint_shift_copy_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shift_copy_test.cpp
  LIBS tovra_anr)
