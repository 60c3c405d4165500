# SPDX-License-Identifier: BSD-3-Clause
# Tests of the anr-denoise tool: they run the built program on fixtures that
# they write with libsndfile, through files, pipes and a terminal.
anr_add_gtest(anr_tools_test
  SOURCES tools/anr_denoise_test.cpp tools/anr_denoise_formats_test.cpp
          tools/anr_denoise_streams_test.cpp tools/anr_denoise_output_test.cpp
          tools/denoise_fixture.cpp tools/noise_floor_test.cpp
          ${PROJECT_SOURCE_DIR}/tools/resampler.cpp ${PROJECT_SOURCE_DIR}/tools/noise_floor.cpp
  LIBS TovraANR::tovra_anr PkgConfig::SNDFILE PkgConfig::SOXR
  DEFS "ANR_DENOISE_PATH=\"$<TARGET_FILE:anr-denoise>\"")
target_include_directories(anr_tools_test PRIVATE ${PROJECT_SOURCE_DIR}/tools)
add_dependencies(anr_tools_test anr-denoise)

# Peak memory of the tool on one hour and six hours of audio through pipes.
# Not under the sanitizers, whose allocators hold freed memory back and
# whose runs would take many minutes.
if(NOT ANR_SANITIZE AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  anr_add_gtest(anr_tools_memory_test
    SOURCES tools/anr_denoise_memory_test.cpp tools/denoise_fixture.cpp
    LIBS TovraANR::tovra_anr PkgConfig::SNDFILE
    DEFS "ANR_DENOISE_PATH=\"$<TARGET_FILE:anr-denoise>\"")
  add_dependencies(anr_tools_memory_test anr-denoise)
endif()

# The README's anr-denoise pipe lines, run as written.
add_test(NAME anr_denoise_readme_pipes
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/readme_pipes_check.sh $<TARGET_FILE:anr-denoise>
          ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/samples/speech_in_noise_16k.wav
          ${CMAKE_CURRENT_BINARY_DIR}/readme_pipes)
