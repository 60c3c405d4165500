# SPDX-License-Identifier: BSD-3-Clause
# The engine and plug-in test programs once under valgrind's memcheck:
# reads of uninitialised frame scratch or state fail the test. Only on a
# host build without sanitizers and where valgrind is installed; the subsets
# run each rate's frame path, Init and the plug-in's create-process-destroy.
if(NOT CMAKE_CROSSCOMPILING AND NOT ANR_SANITIZE AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  find_program(ANR_VALGRIND valgrind)
  if(ANR_VALGRIND)
    set(ANR_MEMCHECK ${ANR_VALGRIND} --tool=memcheck --error-exitcode=1 --track-origins=no
        --leak-check=no --quiet)
    add_test(NAME memcheck/engine_api
      COMMAND ${ANR_MEMCHECK} $<TARGET_FILE:interface_engine_api_test>)
    add_test(NAME memcheck/plugin
      COMMAND ${ANR_MEMCHECK} $<TARGET_FILE:plugin_wrapper_test>)
    add_test(NAME memcheck/noise_reduction
      COMMAND ${ANR_MEMCHECK} $<TARGET_FILE:pipeline_noise_reduction_test>)
    add_test(NAME memcheck/long_run
      COMMAND ${ANR_MEMCHECK} $<TARGET_FILE:anr_long_run> --frames 30000)
    set_tests_properties(memcheck/engine_api memcheck/plugin memcheck/noise_reduction
      memcheck/long_run PROPERTIES ENVIRONMENT "ANR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endif()
