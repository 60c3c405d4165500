# SPDX-License-Identifier: BSD-3-Clause
# Each x86 level end to end. On an AVX2 machine the library always takes its
# AVX2 versions; under qemu-x86_64 with an older processor model it takes the
# others: Nehalem gives the engine's SSE2 kernels with the FFT's SSE4.1
# passes, qemu64 (SSE3 at most) the SSE2 kernels with the plain passes. The
# conformance kit (its three checks) and the end-to-end digests must pass on
# each; the level test first shows that the model reaches those versions.
anr_add_gtest(x86_cpu_level_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cpu_level_test.cpp
  LIBS tovra_anr_objects vesk_common)

find_program(ANR_QEMU_X86_64 qemu-x86_64)
if(ANR_QEMU_X86_64 AND ANR_BUILD_CONFORMANCE)
  foreach(level "Nehalem:engine sse2, fft sse4.1" "qemu64:engine sse2, fft plain")
    string(REPLACE ":" ";" level "${level}")
    list(GET level 0 model)
    list(GET level 1 expected)
    set(run ${ANR_QEMU_X86_64} -cpu ${model})
    add_test(NAME x86_${model}_cpu_level
      COMMAND ${run} $<TARGET_FILE:x86_cpu_level_test> --gtest_filter=CpuLevel.*)
    set_tests_properties(x86_${model}_cpu_level PROPERTIES ENVIRONMENT "ANR_EXPECT_X86_LEVEL=${expected}")
    add_test(NAME x86_${model}_conformance_kit
      COMMAND ${run} $<TARGET_FILE:anr-conformance> --engine $<TARGET_FILE:tovra_anr>)
    add_test(NAME x86_${model}_output_digests
      COMMAND ${run} $<TARGET_FILE:pipeline_frame_driver_test> --gtest_filter=FrameDriver.OutputDigest)
    add_test(NAME x86_${model}_fft_digests
      COMMAND ${run} $<TARGET_FILE:vesk_fft_test> --gtest_filter=FftBitExact.*)
  endforeach()
endif()
