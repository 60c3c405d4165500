# Tests of the anr-denoise tool: they run the built program on fixtures that
# they write with libsndfile.
anr_add_gtest(anr_tools_test
  SOURCES tools/anr_denoise_test.cpp
  LIBS TovraANR::tovra_anr PkgConfig::SNDFILE
  DEFS "ANR_DENOISE_PATH=\"$<TARGET_FILE:anr-denoise>\"")
add_dependencies(anr_tools_test anr-denoise)
