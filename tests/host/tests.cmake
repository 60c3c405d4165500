# The library seen from outside: a host loading it with dlopen, the exact
# export list, the public headers compiled as C, and an installed tree.
anr_add_gtest(host_dlopen_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dlopen_test.cpp
  LIBS ${CMAKE_DL_LIBS}
  DEFS ANR_LIBRARY_PATH="$<TARGET_FILE:tovra_anr>"
       ANR_EXPORT_LIST="${CMAKE_CURRENT_LIST_DIR}/exported_symbols.txt")
target_include_directories(host_dlopen_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
add_dependencies(host_dlopen_test tovra_anr)

add_test(NAME host_exports_tovra_anr
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:tovra_anr>
          -DLIST=${CMAKE_CURRENT_LIST_DIR}/exported_symbols.txt
          -P ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake)
add_test(NAME host_exports_vesk_common
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:vesk_common>
          -DLIST=${CMAKE_CURRENT_LIST_DIR}/platform_symbols.txt
          -P ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake)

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
            -DCONSUMER_DIR=${CMAKE_CURRENT_LIST_DIR}/consumer
            -DGENERATOR=${CMAKE_GENERATOR}
            -DSAMPLE=${PROJECT_SOURCE_DIR}/samples/speech_in_noise_16k.wav
            -DGST_INSPECT=${ANR_INSTALLED_GST_INSPECT}
            -P ${CMAKE_CURRENT_LIST_DIR}/check_install.cmake)
endif()
