# The kit's own tests: the kit passes on this build; variants of the engine
# with one fault each fail its engine check, naming the stage of the fault;
# spoiled FFT libraries fail its FFT check.
# The engine library is named by its path: under the sanitizers dlopen is
# called from the sanitizer's runtime, whose run path is not the kit's.
add_test(NAME conformance_kit COMMAND anr-conformance --engine $<TARGET_FILE:tovra_anr>)
# The kit's dynamic symbol table defines nothing of its own, so the engine it
# loads cannot bind to the kit's copies (the spoiled FFT runs below show the
# same from the outside: check 3 must fail with them).
add_test(NAME conformance_kit_exports_nothing
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:anr-conformance>
          -DLIST=${CMAKE_CURRENT_SOURCE_DIR}/test/kit_exports.txt
          -P ${PROJECT_SOURCE_DIR}/tests/host/check_exports.cmake)

string(REPLACE ";" "|" ANR_CONF_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
set(ANR_CONF_EXPECT ${CMAKE_CURRENT_SOURCE_DIR}/test/expect_failure.cmake)

# anr_conformance_fault(<name> <source> <stage> <text> <replacement>): the
# kit built with the engine's <source> (relative to the top folder) taken
# from a copy in which <text>, found exactly once, reads <replacement>.
# Only that one file is compiled again; the rest are the engine's objects.
# The production sources carry no hook for this.
function(anr_conformance_fault name source stage text replacement)
  file(READ ${PROJECT_SOURCE_DIR}/${source} code)
  string(FIND "${code}" "${text}" first)
  string(FIND "${code}" "${text}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "fault ${name}: the text to replace is not found exactly once in ${source}")
  endif()
  string(REPLACE "${text}" "${replacement}" code "${code}")
  get_filename_component(file ${source} NAME)
  get_filename_component(stem ${source} NAME_WE)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/faults/${name}/${file})
  file(WRITE ${copy}.new "${code}")
  configure_file(${copy}.new ${copy} COPYONLY)
  add_library(anr_conf_fault_${name} OBJECT ${copy})
  set_target_properties(anr_conf_fault_${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(anr_conf_fault_${name} PRIVATE ${ANR_ENGINE_CXX_FLAGS})
  target_link_libraries(anr_conf_fault_${name} PRIVATE tovra_anr_objects)
  anr_conformance_program(anr-conformance-fault-${name}
    "$<FILTER:$<TARGET_OBJECTS:tovra_anr_objects>,EXCLUDE,/${stem}\\.cpp\\.o$>"
    $<TARGET_OBJECTS:anr_conf_fault_${name}>)
  add_test(NAME conformance_fault_${name}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:anr-conformance-fault-${name}>
            "-DEMULATOR=${ANR_CONF_EMULATOR}" "-DARGS=--checks|engine" "-DSTAGE=${stage}"
            "-DEXPECT=engine arithmetic: FAIL"
            -P ${ANR_CONF_EXPECT})
endfunction()

# A rounding changed in a primitive: the exported division rounds to nearest
# instead of truncating. The sub-band detector is its first user in a frame.
anr_conformance_fault(divide_rounding fixedpoint/division.cpp "sub-band detector"
  "return divideQ(num, den, q)" "return divideQ(num + den / 2, den, q)")
# A saturation removed: the band SNR wraps to 16 bits instead of saturating.
anr_conformance_fault(snr_saturation pipeline/band_gain.cpp "band gains"
  "snr[b] = sat16(ratio[b])" "snr[b] = static_cast<int16_t>(ratio[b])")
# A loop bound off by one: the noise estimate's smoothing across bands stops
# one band early.
anr_conformance_fault(noise_loop_bound gain/noise_estimate.cpp "noise estimate"
  "for (int32_t b = 1; b < n - 1; ++b)" "for (int32_t b = 1; b < n - 2; ++b)")
# A rounding changed in a stage: the high-pass filter's accumulator truncates.
anr_conformance_fault(hpf_rounding pipeline/preprocess.cpp "pre-processing"
  "int64_t{2048} + int64_t{taps.a1}" "int64_t{0} + int64_t{taps.a1}")
# A loop bound off by one in a detector: the first frame detector's band
# sums leave out band 0.
anr_conformance_fault(vad1_loop_bound detect/stationarity_vad.cpp "first frame detector"
  "k >= 0; --k) {\n        const int32_t m = vadBandMagnitude[k]"
  "k >= 1; --k) {\n        const int32_t m = vadBandMagnitude[k]")

# libvesk_common spoiled in one way (test/spoiled_fft.cpp), each in its own
# folder, found first through LD_LIBRARY_PATH: the engine library loads it
# in place of ours, as it would a platform's.
function(anr_conformance_spoiled_fft name mode)
  add_library(anr_conf_spoiled_${name} SHARED
    ${CMAKE_CURRENT_SOURCE_DIR}/test/spoiled_fft.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/test/base_fft.cpp
    ${PROJECT_SOURCE_DIR}/platform/src/memset_s.cpp)
  set_target_properties(anr_conf_spoiled_${name} PROPERTIES
    OUTPUT_NAME vesk_common VERSION 1.0.0 SOVERSION 1
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/spoiled-${name}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(anr_conf_spoiled_${name} PRIVATE ANR_SPOILED_FFT=${mode} VESK_COMMON_BUILDING)
  target_include_directories(anr_conf_spoiled_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(anr_conf_spoiled_${name} PRIVATE vesk_common_headers vesk_fft_kernels)
  add_dependencies(anr-conformance anr_conf_spoiled_${name})
endfunction()
anr_conformance_spoiled_fft(scaled 1)
anr_conformance_spoiled_fft(noisy 2)
anr_conformance_spoiled_fft(rounding 3)

# Each names the spoiled library as the FFT the engine is bound to, and the
# engine's output shows it: the halved transform fails check 3, the noisy
# one stays within its bounds there but its output is no longer the stored
# one.
foreach(spoiled scaled noisy)
  set(expect "platform FFT: FAIL|anr-conformance: FAIL|with the FFT of [^\n]*spoiled-${spoiled}/libvesk_common")
  if(spoiled STREQUAL "scaled")
    string(APPEND expect "|gain 0\\.5|end to end: FAIL")
  else()
    string(APPEND expect "|rms 1\\.[0-9]+.*FAIL|16k-upper-limits [^\n]* differs\n|end to end: PASS")
  endif()
  add_test(NAME conformance_spoiled_fft_${spoiled}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:anr-conformance>
            "-DEMULATOR=${ANR_CONF_EMULATOR}" "-DARGS=--checks|fft,e2e|--engine|$<TARGET_FILE:tovra_anr>" "-DEXPECT=${expect}"
            -P ${ANR_CONF_EXPECT})
  set_tests_properties(conformance_spoiled_fft_${spoiled} PROPERTIES
    ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_CURRENT_BINARY_DIR}/spoiled-${spoiled}")
endforeach()
