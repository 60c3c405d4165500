# Tests of the anr-denoise tool: they run the built program on fixtures that
# they write with libsndfile, through files, pipes and a terminal.
anr_add_gtest(anr_tools_test
  SOURCES tools/anr_denoise_test.cpp tools/anr_denoise_formats_test.cpp
          tools/anr_denoise_streams_test.cpp tools/denoise_fixture.cpp
          ${PROJECT_SOURCE_DIR}/tools/resampler.cpp
  LIBS TovraANR::tovra_anr PkgConfig::SNDFILE PkgConfig::SOXR
  DEFS "ANR_DENOISE_PATH=\"$<TARGET_FILE:anr-denoise>\"")
target_include_directories(anr_tools_test PRIVATE ${PROJECT_SOURCE_DIR}/tools)
add_dependencies(anr_tools_test anr-denoise)
