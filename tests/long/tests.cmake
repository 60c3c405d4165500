# anr_long_run: a program, not a GoogleTest suite. The full day
# (8 640 000 frames) runs by hand or under UBSan with
# scripts/long-run-ubsan.sh; CTest runs one simulated hour in the
# Release builds and two five-minute periods under the sanitizers and qemu.
add_executable(anr_long_run ${CMAKE_CURRENT_LIST_DIR}/long_run.cpp)
target_link_libraries(anr_long_run PRIVATE tovra_anr)
if(ANR_SANITIZE OR CMAKE_CROSSCOMPILING OR NOT CMAKE_BUILD_TYPE MATCHES "Rel")
  set(ANR_LONG_RUN_FRAMES 60000)
else()
  set(ANR_LONG_RUN_FRAMES 360000)
endif()
add_test(NAME long_run/hour COMMAND anr_long_run --frames ${ANR_LONG_RUN_FRAMES})
