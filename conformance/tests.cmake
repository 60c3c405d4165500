# SPDX-License-Identifier: BSD-3-Clause
# The kit's own tests: the kit passes on this build; variants of the engine
# with one fault each fail its engine check, naming the stage of the fault;
# spoiled FFT libraries fail its FFT check.
# The engine library is named by its path: under the sanitizers dlopen is
# called from the sanitizer's runtime, whose run path is not the kit's.
# The kit's dynamic symbol table defines nothing of its own, so the engine it
# loads cannot bind to the kit's copies (the spoiled FFT runs below show the
# same from the outside: check 3 must fail with them).
add_test(NAME conformance_kit_exports_nothing
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:anr-conformance>
          -DLIST=${CMAKE_CURRENT_SOURCE_DIR}/test/kit_exports.txt
          -P ${PROJECT_SOURCE_DIR}/tests/host/check_exports.cmake)

string(REPLACE ";" "|" ANR_CONF_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
set(ANR_CONF_EXPECT ${CMAKE_CURRENT_SOURCE_DIR}/test/expect_report.cmake)

# In the build tree the engine finds our libvesk_common through its build
# run path: the report names both files and warns about that run path.
add_test(NAME conformance_kit
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:anr-conformance>
          "-DEMULATOR=${ANR_CONF_EMULATOR}" "-DARGS=--engine|$<TARGET_FILE:tovra_anr>" -DEXIT=0
          "-DEXPECT=engine: /.*libtovra_anr\\.so\\.1.*, release ${PROJECT_VERSION}\n|FFT:    /.*/libvesk_common\\.so\\.1|WARNING: libvesk_common was found through the engine library's run path into its build folder|platform FFT: PASS\n|anr-conformance: PASS"
          -P ${ANR_CONF_EXPECT})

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
# A band left out in a detector: the first frame detector's band sums
# (magnitude, background, deviation) leave out band 0.
anr_conformance_fault(vad1_loop_bound detect/stationarity_vad.cpp "first frame detector"
  "int32_t totalEnergy = sums.magnitude;\n    int32_t backgroundSum = sums.background;\n    int32_t spectralDeviation = sums.deviation;"
  "int32_t totalEnergy = sums.magnitude - vadBandMagnitude[0];\n    int32_t backgroundSum = sums.background - backgroundLevel[0];\n    int32_t spectralDeviation = sums.deviation - (bandLogEnergy[0] - backgroundLevel[0]);")

# A libvesk_common of the kit's tests, in the folder <folder> beside the
# kit, made of <sources> (and our memset_s) built with the definition
# <definition>: found first through LD_LIBRARY_PATH, the engine library
# loads it in place of ours, as it would a platform's.
function(anr_conformance_fft_library target folder definition)
  add_library(${target} SHARED ${ARGN} ${PROJECT_SOURCE_DIR}/platform/src/memset_s.cpp)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME vesk_common VERSION 1.0.0 SOVERSION 1
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${folder}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(${target} PRIVATE ${definition} VESK_COMMON_BUILDING)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE vesk_common_headers)
  add_dependencies(anr-conformance ${target})
endfunction()

# Our FFT spoiled in one way (test/spoiled_fft.cpp).
function(anr_conformance_spoiled_fft name mode)
  anr_conformance_fft_library(anr_conf_spoiled_${name} spoiled-${name} ANR_SPOILED_FFT=${mode}
    ${CMAKE_CURRENT_SOURCE_DIR}/test/spoiled_fft.cpp ${CMAKE_CURRENT_SOURCE_DIR}/test/base_fft.cpp)
  target_link_libraries(anr_conf_spoiled_${name} PRIVATE vesk_fft_kernels)
endfunction()
anr_conformance_spoiled_fft(scaled 1)
anr_conformance_spoiled_fft(noisy 2)
anr_conformance_spoiled_fft(rounding 3)

# The spoiled libraries and the textbook FFT's (below), each found first
# through LD_LIBRARY_PATH. anr_conformance_fft_test(<name> <folder> <exit>
# <expected>... [REFUSE <refused>...] [ENV <variables>...])
function(anr_conformance_fft_test name folder exit)
  cmake_parse_arguments(ARG "" "" "EXPECT;REFUSE;ENV" ${ARGN})
  # Each run names the library it put first as the FFT the engine is bound
  # to: the engine binds to the platform library, not to a copy elsewhere.
  list(APPEND ARG_EXPECT "with the FFT of [^\n]*/${folder}/libvesk_common")
  string(REPLACE ";" "|" expect "${ARG_EXPECT}")
  string(REPLACE ";" "|" refuse "${ARG_REFUSE}")
  add_test(NAME conformance_${name}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:anr-conformance>
            "-DEMULATOR=${ANR_CONF_EMULATOR}" "-DARGS=--checks|fft,e2e|--engine|$<TARGET_FILE:tovra_anr>"
            -DEXIT=${exit} "-DEXPECT=${expect}" "-DREFUSE=${refuse}" -P ${ANR_CONF_EXPECT})
  set_tests_properties(conformance_${name} PROPERTIES
    ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_CURRENT_BINARY_DIR}/${folder};${ARG_ENV}")
endfunction()
# Halved forward transform: a contract violation named as such; the output
# is far off (2-6 dB).
anr_conformance_fft_test(spoiled_fft_scaled spoiled-scaled 1
  EXPECT "FAIL: forward scaled by 1/2 \\(gain 0\\.5000\\)" "platform FFT: FAIL" "end to end: FAIL"
         "the FFT breaks the engine's contract")
# 1 LSB noisier on every component: less accurate than ours, well within
# what the engine tolerates (check 3 at 57 dB and more): a pass with a note.
anr_conformance_fft_test(spoiled_fft_noisy spoiled-noisy 0
  EXPECT "ok, less accurate than ours" "note: less accurate than our stand-in \\(rms error [0-9.]+ times ours"
         "platform FFT: PASS \\(less accurate than our stand-in" "end to end: PASS" "anr-conformance: PASS")
# Beyond the threshold study's harmless range the check fails, and the
# advice gives check 3's outcome: 16 LSB moves of the study's kind turn the
# engine's decisions (check 3 fails); +-16 LSB on every component happen not
# to on the kit's programme (check 3 passes, the advice says it may elsewhere).
anr_conformance_fft_test(spoiled_fft_rounding16 spoiled-rounding 1
  EXPECT "FAIL: less accurate than the engine tolerates: at order" "platform FFT: FAIL"
         "check 2: the FFT is less accurate than the engine tolerates; check 3 fails \\(worst SNR [0-9.]+ dB\\): the engine's decisions"
  ENV ANR_SPOILED_FFT_LSB=16)
anr_conformance_fft_test(spoiled_fft_noisy16 spoiled-noisy 1
  EXPECT "FAIL: less accurate than the engine tolerates: at order" "platform FFT: FAIL"
         "check 2: the FFT is less accurate than the engine tolerates; check 3 passes \\(worst SNR [0-9.]+ dB\\): the engine's decisions held on the kit's programme, but"
  ENV ANR_SPOILED_FFT_LSB=16)

# The textbook FFT (test/textbook_fft.cpp), intact and with one fault each.
function(anr_conformance_textbook name fault)
  anr_conformance_fft_library(anr_conf_textbook_${name} textbook-${name} ANR_TEXTBOOK_FAULT=${fault}
    ${CMAKE_CURRENT_SOURCE_DIR}/test/textbook_fft.cpp)
endfunction()
anr_conformance_textbook(intact 0)
anr_conformance_textbook(bit_reversed 1)
anr_conformance_textbook(forward_scaled 2)
anr_conformance_textbook(writes_past 3)
# Rounds differently, keeps the contract: a pass with its accuracy note,
# and the output within the threshold.
anr_conformance_fft_test(textbook_fft textbook-intact 0
  EXPECT "bit-identical to our stand-in on every block: no" "note: less accurate than our stand-in"
         "platform FFT: PASS" "end to end: PASS" "anr-conformance: PASS")
# Each fault named in one line, and nothing else blamed.
anr_conformance_fft_test(textbook_fft_bit_reversed textbook-bit_reversed 1
  EXPECT "\n  FAIL: bins in bit-reversed order \\(order 8 forward, order 8 inverse, order 9 forward, order 9 inverse\\)\n"
         "platform FFT: FAIL"
  REFUSE "FAIL: forward" "FAIL: inverse" "scaled by" "not the transform of the input")
anr_conformance_fft_test(textbook_fft_forward_scaled textbook-forward_scaled 1
  EXPECT "\n  FAIL: forward scaled by 1/N \\(gain 0\\.003906 = 1/256\\) \\(order 8 forward\\)\n"
         "\n  FAIL: forward scaled by 1/N \\(gain 0\\.001953 = 1/512\\) \\(order 9 forward\\)\n"
         "platform FFT: FAIL"
  REFUSE "bit-reversed" "FAIL: inverse")
anr_conformance_fft_test(textbook_fft_writes_past textbook-writes_past 1
  EXPECT "\n  FAIL: a transform writes past its 2N destination values \\(order 8 forward, order 8 inverse, order 9 forward, order 9 inverse\\)\n"
         "platform FFT: FAIL"
  REFUSE "bit-reversed" "scaled by")
