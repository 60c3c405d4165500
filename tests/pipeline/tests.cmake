anr_add_gtest(pipeline_analysis_synthesis_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/analysis_synthesis_test.cpp
  LIBS tovra_anr)
anr_add_gtest(pipeline_frame_driver_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_driver_test.cpp
  LIBS tovra_anr)
