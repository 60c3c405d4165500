anr_add_gtest(interface_engine_api_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_api_test.cpp
  LIBS tovra_anr)

# Init's failure at the FFT step, forced by wrapping the platform call in a
# statically linked copy of the engine.
anr_add_gtest(interface_fft_init_failure_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fft_init_failure_test.cpp
  LIBS tovra_anr_objects vesk_common)
target_link_options(interface_fft_init_failure_test PRIVATE -Wl,--wrap=Tovra_FFTInit_C_SC32)

# No engine call allocates: the test program defines malloc and its kin
# itself, which ASan's own interposition would fight.
if(NOT ANR_SANITIZE)
  anr_add_gtest(interface_no_alloc_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/no_alloc_test.cpp
    LIBS tovra_anr)
endif()
