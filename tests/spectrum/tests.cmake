anr_add_gtest(spectrum_bin_power_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bin_power_test.cpp
  LIBS tovra_anr)
anr_add_gtest(spectrum_band_mapping_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/band_mapping_test.cpp
  LIBS tovra_anr)
