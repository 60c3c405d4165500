# SPDX-License-Identifier: BSD-3-Clause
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
# itself, which a sanitizer's own interposition would fight.
if(NOT ANR_SANITIZE AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  anr_add_gtest(interface_no_alloc_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/no_alloc_test.cpp
    LIBS tovra_anr)
endif()

# Instances of the engine and of the plug-in on eight threads at once against
# their serial runs; run under the tsan preset for data races.
if(CMAKE_CROSSCOMPILING)
  # qemu-aarch64 (7.2, Debian's) hangs a dynamically linked guest in its
  # first thread creation, so the cross build compiles the test but does
  # not register it.
  add_executable(interface_threads_test ${CMAKE_CURRENT_LIST_DIR}/threads_test.cpp)
  target_link_libraries(interface_threads_test PRIVATE anr_test_support GTest::gtest_main tovra_anr)
else()
  anr_add_gtest(interface_threads_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/threads_test.cpp
    LIBS tovra_anr)
endif()

# The stack a call needs, on a 16 KB thread with a guard page below. Not
# under the sanitizers, whose instrumentation grows every frame. The cross
# builds link it statically, engine and FFT library included: qemu-user
# hangs a dynamically linked guest in its first thread creation.
if(NOT ANR_SANITIZE AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  if(CMAKE_CROSSCOMPILING)
    anr_add_gtest(interface_stack_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/stack_test.cpp
      LIBS tovra_anr_objects vesk_common_archive)
    target_link_options(interface_stack_test PRIVATE -static)
  else()
    anr_add_gtest(interface_stack_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/stack_test.cpp
      LIBS tovra_anr)
  endif()
endif()
