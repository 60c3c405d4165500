# SPDX-License-Identifier: BSD-3-Clause
# The engine's libraries: libtovra_anr.so (the public names under one version
# node, everything else local), with ANR_STATIC the archive libtovra_anr.a
# holding the same discipline, and the FFT library both link against: our
# stand-in libvesk_common (ANR_FFT_STANDIN=ON) or the platform's own.

# --- The FFT library --------------------------------------------------------
if(ANR_FFT_STANDIN)
  set_target_properties(vesk_common PROPERTIES
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/vesk_common.map)
  target_link_options(vesk_common PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/vesk_common.map)
  set(ANR_FFT_LINK vesk_common)
else()
  # The platform's library, found in the sysroot or named by its path. The
  # engine records its SONAME, so the library must have one.
  find_library(ANR_VESK_COMMON_LIBRARY NAMES vesk_common
    DOC "The platform's libvesk_common the engine links against (ANR_FFT_STANDIN=OFF)")
  if(NOT ANR_VESK_COMMON_LIBRARY)
    message(FATAL_ERROR "ANR_FFT_STANDIN=OFF: the platform's libvesk_common is not found; "
                        "name it with -DANR_VESK_COMMON_LIBRARY=/path/to/libvesk_common.so")
  endif()
  if(ANR_BUILD_TESTS)
    message(FATAL_ERROR "ANR_FFT_STANDIN=OFF: the tests compare with the stand-in's results bit for bit; "
                        "configure with -DANR_BUILD_TESTS=OFF and check the platform's FFT with anr-conformance")
  endif()
  message(STATUS "FFT: the platform's ${ANR_VESK_COMMON_LIBRARY}")
  # The stand-in's sources still build the conformance kit's own copy.
  set_target_properties(vesk_common PROPERTIES EXCLUDE_FROM_ALL ON)
  set(ANR_FFT_LINK ${ANR_VESK_COMMON_LIBRARY})
endif()

# --- libtovra_anr.so --------------------------------------------------------
add_library(tovra_anr SHARED $<TARGET_OBJECTS:tovra_anr_objects>)
add_library(TovraANR::tovra_anr ALIAS tovra_anr)
set_target_properties(tovra_anr PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/tovra_anr.map)
target_include_directories(tovra_anr PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(tovra_anr PRIVATE ${ANR_FFT_LINK})
target_link_options(tovra_anr PRIVATE -Wl,--no-undefined -Wl,--as-needed
  -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/tovra_anr.map)

# --- Static archives --------------------------------------------------------
# An archive has no export table: every global symbol of its objects is
# visible to the program that links it. So the objects are first joined into
# one relocatable object (ld -r), and the symbols the build marked hidden are
# made local in it (objcopy --localize-hidden): what remains global is the
# public names, as in the shared library, and the references to the FFT and
# the C library.
# anr_hidden_archive(<target> <output name> <objects or archives...>)
function(anr_hidden_archive target name)
  set(joined ${CMAKE_CURRENT_BINARY_DIR}/${target}.joined.o)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${target}.o)
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_LINKER} -r -o ${joined} --whole-archive ${ARGN}
    COMMAND ${CMAKE_OBJCOPY} --localize-hidden ${joined} ${object}
    DEPENDS ${ARGN}
    COMMENT "Joining ${name}'s objects and making its hidden symbols local"
    COMMAND_EXPAND_LISTS VERBATIM)
  set_source_files_properties(${object} PROPERTIES EXTERNAL_OBJECT ON GENERATED ON)
  add_library(${target} STATIC ${object})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} LINKER_LANGUAGE C)
endfunction()

# GCC makes inline variables (the constant tables of the headers) GNU-unique
# symbols, which objcopy cannot make local; as weak symbols they become
# local like the rest. In the shared library they are local either way.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  foreach(t tovra_anr_objects vesk_common vesk_fft_kernels)
    target_compile_options(${t} PRIVATE -fno-gnu-unique)
  endforeach()
endif()

# The FFT stand-in as a plain static archive, from the same sources and
# flags as the shared library, for programs that carry the whole engine in
# themselves: the statically linked benchmark drivers and the cross builds'
# stack test. Built only when one of them links it. (ANR_STATIC's
# vesk_common_static below is the installed archive, with only the public
# names visible.)
get_target_property(anr_vesk_sources vesk_common SOURCES)
get_target_property(anr_vesk_dir vesk_common SOURCE_DIR)
list(TRANSFORM anr_vesk_sources PREPEND "${anr_vesk_dir}/" REGEX "^[^/$]")
add_library(vesk_common_archive STATIC EXCLUDE_FROM_ALL ${anr_vesk_sources})
foreach(prop COMPILE_DEFINITIONS COMPILE_OPTIONS CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN)
  get_target_property(value vesk_common ${prop})
  if(value)
    set_property(TARGET vesk_common_archive PROPERTY ${prop} ${value})
  endif()
endforeach()
target_link_libraries(vesk_common_archive PUBLIC vesk_common_headers vesk_fft_kernels)

if(ANR_STATIC)
  if(NOT CMAKE_LINKER OR NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "ANR_STATIC needs the toolchain's ld and objcopy (CMAKE_LINKER, CMAKE_OBJCOPY)")
  endif()
  anr_hidden_archive(tovra_anr_static tovra_anr $<TARGET_OBJECTS:tovra_anr_objects>)
  add_library(TovraANR::tovra_anr_static ALIAS tovra_anr_static)
  target_include_directories(tovra_anr_static INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  if(ANR_FFT_STANDIN)
    anr_hidden_archive(vesk_common_static vesk_common
      $<TARGET_OBJECTS:vesk_common> $<TARGET_FILE:vesk_fft_kernels>)
    target_link_libraries(tovra_anr_static INTERFACE vesk_common_static)
  else()
    # The installed package names the platform library itself (TovraANRConfig.cmake).
    target_link_libraries(tovra_anr_static INTERFACE $<BUILD_INTERFACE:${ANR_VESK_COMMON_LIBRARY}>)
  endif()
endif()
