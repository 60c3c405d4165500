# SPDX-License-Identifier: BSD-3-Clause
# Tests of the GStreamer element: the element under GstHarness, gst-inspect's
# description of it, gst-launch pipelines against anr-denoise and the
# README's gst-launch lines.
anr_add_gtest(gst_anr_element_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gst_anr_element_test.cpp
  LIBS TovraANR::tovra_anr PkgConfig::GST PkgConfig::GST_CHECK
  DEFS "ANR_GST_PLUGIN_FILE=\"$<TARGET_FILE:gstanr>\"")
add_dependencies(gst_anr_element_test gstanr)

# gst-inspect-1.0 and gst-launch-1.0 load the plugin from the build tree,
# with a registry file of their own in the build tree (the user's is left
# alone). Under AddressSanitizer the sanitizer runtimes are preloaded into
# these uninstrumented programs (see README); a ThreadSanitizer plugin can
# only be loaded by a program built with ThreadSanitizer, so there they are
# not run.
if(NOT CMAKE_C_FLAGS MATCHES "-fsanitize=thread")
  set(ANR_GST_TOOL_ENV "GST_PLUGIN_PATH=$<TARGET_FILE_DIR:gstanr>")
  if(ANR_SANITIZE)
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE ANR_LIBASAN OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libubsan.so
                    OUTPUT_VARIABLE ANR_LIBUBSAN OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND ANR_GST_TOOL_ENV "LD_PRELOAD=${ANR_LIBASAN}:${ANR_LIBUBSAN}"
         "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
  endif()

  add_test(NAME gst_inspect_lists_element
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/element_description_check.sh)
  set_tests_properties(gst_inspect_lists_element PROPERTIES ENVIRONMENT
    "${ANR_GST_TOOL_ENV};GST_REGISTRY=${CMAKE_CURRENT_BINARY_DIR}/gst_inspect_registry.bin")

  # The README's gst-launch-1.0 lines, run as written.
  add_test(NAME gst_readme_pipelines
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/readme_pipelines_check.sh ${PROJECT_SOURCE_DIR}/README.md
            ${CMAKE_CURRENT_BINARY_DIR}/gst_readme)
  set_tests_properties(gst_readme_pipelines PROPERTIES ENVIRONMENT
    "${ANR_GST_TOOL_ENV};GST_REGISTRY=${CMAKE_CURRENT_BINARY_DIR}/gst_readme_registry.bin")

  if(ANR_BUILD_TOOLS)
    foreach(rate 16000 8000)
      set(args $<TARGET_FILE:anr-denoise> ${CMAKE_CURRENT_BINARY_DIR}/gst_launch_${rate}
               ${PROJECT_SOURCE_DIR}/samples/speech_in_noise_16k.wav)
      if(NOT rate EQUAL 16000)
        list(APPEND args ${rate})
      endif()
      add_test(NAME gst_launch_matches_denoise_${rate}
        COMMAND ${CMAKE_CURRENT_LIST_DIR}/launch_matches_denoise.sh ${args})
      set_tests_properties(gst_launch_matches_denoise_${rate} PROPERTIES ENVIRONMENT
        "${ANR_GST_TOOL_ENV};GST_REGISTRY=${CMAKE_CURRENT_BINARY_DIR}/gst_launch_${rate}_registry.bin")
    endforeach()
  endif()
endif()
