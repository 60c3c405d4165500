# SPDX-License-Identifier: BSD-3-Clause
# Installs the build tree into a fresh prefix, then builds the C examples
# (examples/) against it twice, through the CMake package and through
# pkg-config with a run path to the prefix (and, when the archive is
# installed, linked statically both ways), runs them on the sample's bytes as
# raw PCM against the installed anr-denoise, and runs the installed
# anr-conformance and (where built) gst-inspect-1.0 on the installed element.
# None of them gets LD_LIBRARY_PATH: the installed files must find each other
# by their own run paths.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(f include/tovra_anr/tovra_anr.h include/tovra_anr/tovra_anr_plugin.h
          include/tovra_anr/tovra_anr_stages.h include/vesk_common/vesk_common.h)
  if(NOT EXISTS ${WORK_DIR}/prefix/${f})
    message(FATAL_ERROR "missing after install: ${f}")
  endif()
endforeach()
file(GLOB_RECURSE pc ${WORK_DIR}/prefix/*/tovra_anr.pc)
file(GLOB_RECURSE libs ${WORK_DIR}/prefix/*/libtovra_anr.so.1)
if(NOT pc OR NOT libs)
  message(FATAL_ERROR "pkg-config file or versioned library missing after install")
endif()
get_filename_component(libdir ${libs} DIRECTORY)
get_filename_component(pcdir ${pc} DIRECTORY)
set(static FALSE)
if(EXISTS ${libdir}/libtovra_anr.a)
  set(static TRUE)
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${EXAMPLES_DIR} -B ${WORK_DIR}/examples -G ${GENERATOR}
          -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the examples against the installed package failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/examples RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the examples with the CMake package failed")
endif()

find_program(PKG_CONFIG pkg-config REQUIRED)
find_program(CC NAMES cc gcc REQUIRED)
# pkg_config(<out> <args...>): pkg-config's flags for tovra_anr from the prefix.
function(pkg_config out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir}
                          ${PKG_CONFIG} ${ARGN} tovra_anr
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not find tovra_anr")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()
# compile(<output> <source> <flags...>)
function(compile output source)
  execute_process(COMMAND ${CC} -std=c99 -Wall -Werror ${EXAMPLES_DIR}/${source} ${ARGN}
                          -o ${WORK_DIR}/${output} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building ${output} with pkg-config flags failed")
  endif()
endfunction()
pkg_config(cflags --cflags)
pkg_config(libs --libs)
# The prefix is not in the linker's search list, so the library's own
# dependency is found through -rpath-link, as for any private prefix; at run
# time the program's run path finds the engine, and the engine's own finds
# its platform library.
compile(engine_stream_pc engine_stream.c ${cflags} ${libs} -Wl,-rpath-link,${libdir} -Wl,-rpath,${libdir})
compile(plugin_host_pc plugin_host.c ${cflags} -ldl)
set(commands
  "${WORK_DIR}/prefix/bin/anr-denoise|--quiet|--raw|--rate|16000|--max-atten-db|18|@IN@|@OUT@"
  "${WORK_DIR}/examples/engine_stream|16000|18"
  "${WORK_DIR}/engine_stream_pc|16000|18")
if(static)
  # The archives, taken in place of the shared libraries beside them.
  pkg_config(staticLibs --static --libs)
  compile(engine_stream_pc_static engine_stream.c ${cflags} -Wl,-Bstatic ${staticLibs} -Wl,-Bdynamic)
  foreach(p examples/engine_stream_static engine_stream_pc_static)
    execute_process(COMMAND readelf -d ${WORK_DIR}/${p} OUTPUT_VARIABLE dynamic)
    if(dynamic MATCHES "libtovra_anr|libvesk_common")
      message(FATAL_ERROR "${p} is not linked statically:\n${dynamic}")
    endif()
  endforeach()
  list(APPEND commands "${WORK_DIR}/examples/engine_stream_static|16000|18" "${WORK_DIR}/engine_stream_pc_static|16000|18")
endif()
if(NOT EXISTS ${WORK_DIR}/prefix/bin/anr-denoise)
  list(REMOVE_AT commands 0)
endif()
# compare(<name> <commands...>): every command's output equals the first's
# (check_examples.cmake), run without LD_LIBRARY_PATH.
function(compare name)
  set(args "")
  set(i 0)
  foreach(c IN LISTS ARGN)
    math(EXPR i "${i} + 1")
    list(APPEND args "-DCOMMAND_${i}=${c}")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
                          ${CMAKE_COMMAND} -DINPUT=${SAMPLE} -DWORK_DIR=${WORK_DIR}/${name} -DCOMMANDS=${i} ${args}
                          -P ${CMAKE_CURRENT_LIST_DIR}/check_examples.cmake
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: the programs built against the installed tree do not all give the first one's output")
  endif()
endfunction()
compare(engine_examples ${commands})
# The plug-in host loads the installed library by its unversioned name's
# path; with mode 0 it runs the defaults, as the engine example without options.
compare(plugin_examples "${WORK_DIR}/examples/engine_stream|16000"
  "${WORK_DIR}/examples/plugin_host|${libdir}/libtovra_anr.so|16000|0"
  "${WORK_DIR}/plugin_host_pc|${libdir}/libtovra_anr.so|16000|0")
set(run ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH)

# The installed tool (when the build has it) denoises the shipped sample.
if(EXISTS ${WORK_DIR}/prefix/bin/anr-denoise)
  execute_process(COMMAND ${run} ${WORK_DIR}/prefix/bin/anr-denoise --quiet
                          ${SAMPLE} ${WORK_DIR}/denoised.wav
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK_DIR}/denoised.wav)
    message(FATAL_ERROR "the installed anr-denoise failed")
  endif()
endif()

# The installed conformance kit checks the installed engine library and the
# libvesk_common beside it, found through its own run path.
if(EXISTS ${WORK_DIR}/prefix/bin/anr-conformance)
  execute_process(COMMAND ${run} ${WORK_DIR}/prefix/bin/anr-conformance
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the installed anr-conformance failed:\n${out}")
  endif()
  # It names the installed files and has no build folder to warn about.
  if(NOT out MATCHES "engine: ${libdir}/libtovra_anr\\.so\\.1 " OR NOT out MATCHES "FFT:    ${libdir}/libvesk_common\\.so\\.1 "
     OR out MATCHES "WARNING")
    message(FATAL_ERROR "the installed anr-conformance does not name the installed libraries, or warns:\n${out}")
  endif()
endif()

# The installed GStreamer element loads from lib/gstreamer-1.0 and finds the
# engine (and through it libvesk_common) by run paths alone.
if(GST_INSPECT)
  file(GLOB plugin ${WORK_DIR}/prefix/*/gstreamer-1.0/libgstanr.so)
  if(NOT plugin)
    message(FATAL_ERROR "libgstanr.so missing after install")
  endif()
  get_filename_component(plugindir ${plugin} DIRECTORY)
  execute_process(COMMAND ${run} GST_PLUGIN_PATH=${plugindir} GST_REGISTRY=${WORK_DIR}/gst_registry.bin
                          ${GST_INSPECT} anr
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "Factory Details")
    message(FATAL_ERROR "gst-inspect-1.0 does not load the installed element:\n${out}")
  endif()
endif()
