# SPDX-License-Identifier: BSD-3-Clause
# anr_long_run: a program, not a GoogleTest suite. The full day
# (8 640 000 frames) runs by hand or under UBSan with
# scripts/long-run-ubsan.sh; CTest runs one simulated hour in the
# Release builds and two five-minute periods under the sanitizers and qemu.
add_executable(anr_long_run ${CMAKE_CURRENT_LIST_DIR}/long_run.cpp)
target_link_libraries(anr_long_run PRIVATE tovra_anr)
if(ANR_SANITIZE OR CMAKE_CROSSCOMPILING OR CMAKE_CXX_FLAGS MATCHES "-fsanitize" OR NOT CMAKE_BUILD_TYPE MATCHES "Rel")
  set(ANR_LONG_RUN_FRAMES 60000)
else()
  set(ANR_LONG_RUN_FRAMES 360000)
endif()
add_test(NAME long_run/hour COMMAND anr_long_run --frames ${ANR_LONG_RUN_FRAMES})
# The stuck-output checks see a frozen and a silent output.
add_test(NAME long_run/sees_frozen_output COMMAND anr_long_run --frames 30000 --freeze-at 15000)
add_test(NAME long_run/sees_zero_output COMMAND anr_long_run --frames 30000 --zero-at 15000)
set_tests_properties(long_run/sees_frozen_output long_run/sees_zero_output PROPERTIES WILL_FAIL TRUE)
