# SPDX-License-Identifier: BSD-3-Clause
# The library seen from outside: a host loading it with dlopen, the exact
# export list, the public headers compiled as C, and an installed tree.
anr_add_gtest(host_dlopen_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dlopen_test.cpp
  LIBS ${CMAKE_DL_LIBS}
  DEFS ANR_LIBRARY_PATH="$<TARGET_FILE:tovra_anr>"
       ANR_EXPORT_LIST="${CMAKE_CURRENT_LIST_DIR}/exported_symbols.txt")
target_include_directories(host_dlopen_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
add_dependencies(host_dlopen_test tovra_anr)

# The engine's names under its version node TOVRA_ANR_1; the stand-in's
# unversioned, like a platform library that may replace it.
add_test(NAME host_exports_tovra_anr
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:tovra_anr>
          -DLIST=${CMAKE_CURRENT_LIST_DIR}/exported_symbols.txt -DVERSION=TOVRA_ANR_1
          -P ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake)
add_test(NAME host_exports_vesk_common
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:vesk_common>
          -DLIST=${CMAKE_CURRENT_LIST_DIR}/platform_symbols.txt
          -P ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake)
# The archives let a linker see the same names and no others.
if(ANR_STATIC)
  add_test(NAME host_archive_exports_tovra_anr
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:tovra_anr_static>
            -DLIST=${CMAKE_CURRENT_LIST_DIR}/exported_symbols.txt
            -P ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake)
  add_test(NAME host_archive_exports_vesk_common
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:vesk_common_static>
            -DLIST=${CMAKE_CURRENT_LIST_DIR}/platform_symbols.txt
            -P ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake)
endif()

# Each public header alone, compiled as C99 with pedantic warnings as errors,
# and a C program that runs the engine through them.
foreach(h tovra_anr tovra_anr_plugin tovra_anr_stages)
  set(src ${CMAKE_CURRENT_BINARY_DIR}/header_alone_${h}.c)
  file(WRITE ${src} "#include <tovra_anr/${h}.h>\nint header_alone_${h};\n")
  list(APPEND ANR_HEADER_ALONE_SOURCES ${src})
endforeach()
add_executable(host_c_consumer ${CMAKE_CURRENT_LIST_DIR}/c_consumer.c ${ANR_HEADER_ALONE_SOURCES})
set_target_properties(host_c_consumer PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
target_compile_options(host_c_consumer PRIVATE -Wall -Wextra -Wpedantic -Werror)
target_link_libraries(host_c_consumer PRIVATE tovra_anr)
add_test(NAME host_c_consumer COMMAND host_c_consumer)

# The C examples of examples/ (with ANR_STATIC also linked against the
# archive) give anr-denoise's output bit for bit, on the sample's bytes read
# as raw 16 kHz PCM. Without the tool, the plug-in host is compared with the
# engine example.
if(TARGET engine_stream AND TARGET plugin_host)
  string(REPLACE ";" "|" ANR_EXAMPLES_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
  set(commands "")
  if(TARGET anr-denoise)
    list(APPEND commands "$<TARGET_FILE:anr-denoise>|--quiet|--raw|--rate|16000|--max-atten-db|18|@IN@|@OUT@")
  endif()
  list(APPEND commands "$<TARGET_FILE:engine_stream>|16000|18")
  if(TARGET engine_stream_static)
    list(APPEND commands "$<TARGET_FILE:engine_stream_static>|16000|18")
  endif()
  set(args "")
  set(i 0)
  foreach(c IN LISTS commands)
    math(EXPR i "${i} + 1")
    list(APPEND args "-DCOMMAND_${i}=${c}")
  endforeach()
  add_test(NAME host_examples_engine_stream
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/samples/speech_in_noise_16k.wav
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/examples_engine -DCOMMANDS=${i} ${args}
            "-DEMULATOR=${ANR_EXAMPLES_EMULATOR}" -P ${CMAKE_CURRENT_LIST_DIR}/check_examples.cmake)
  set(first "$<TARGET_FILE:engine_stream>|16000")
  set(mode 0)
  if(TARGET anr-denoise)
    set(first "$<TARGET_FILE:anr-denoise>|--quiet|--raw|--rate|16000|--preset|1|@IN@|@OUT@")
    set(mode 1)
  endif()
  add_test(NAME host_examples_plugin_host
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/samples/speech_in_noise_16k.wav
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/examples_plugin -DCOMMANDS=2
            "-DCOMMAND_1=${first}" "-DCOMMAND_2=$<TARGET_FILE:plugin_host>|$<TARGET_FILE:tovra_anr>|16000|${mode}"
            "-DEMULATOR=${ANR_EXAMPLES_EMULATOR}" -P ${CMAKE_CURRENT_LIST_DIR}/check_examples.cmake)
endif()

# The installed tree is checked in plain native builds (a sanitized library
# needs its runtime loaded first, a cross-built one an emulator).
if(NOT CMAKE_CROSSCOMPILING AND NOT ANR_SANITIZE AND NOT CMAKE_C_FLAGS MATCHES "-fsanitize")
  set(ANR_INSTALLED_GST_INSPECT "")
  if(TARGET gstanr)
    find_program(ANR_GST_INSPECT gst-inspect-1.0)
    if(ANR_GST_INSPECT)
      set(ANR_INSTALLED_GST_INSPECT ${ANR_GST_INSPECT})
    endif()
  endif()
  add_test(NAME host_installed_tree
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/installed
            -DEXAMPLES_DIR=${PROJECT_SOURCE_DIR}/examples
            -DGENERATOR=${CMAKE_GENERATOR}
            -DSAMPLE=${PROJECT_SOURCE_DIR}/samples/speech_in_noise_16k.wav
            -DGST_INSPECT=${ANR_INSTALLED_GST_INSPECT}
            -P ${CMAKE_CURRENT_LIST_DIR}/check_install.cmake)
endif()
