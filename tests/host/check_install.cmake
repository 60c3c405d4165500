# Installs the build tree into a fresh prefix, then builds and runs a small
# consumer against it twice, through the CMake package and through pkg-config
# with a run path to the prefix, loads the installed library with dlopen, and
# runs the installed anr-denoise, anr-conformance and (where built)
# gst-inspect-1.0 on the installed element. None of them gets LD_LIBRARY_PATH: the
# installed files must find each other by their own run paths.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(f include/tovra_anr/tovra_anr.h include/tovra_anr/tovra_anr_plugin.h
          include/tovra_anr/tovra_anr_stages.h)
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

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR}
          -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the consumer against the installed package failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the consumer failed")
endif()
set(run ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH)
execute_process(COMMAND ${run} ${WORK_DIR}/consumer/anr_consumer RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the consumer built with the CMake package failed")
endif()
file(GLOB unversioned ${libdir}/libtovra_anr.so)
execute_process(COMMAND ${run} ${WORK_DIR}/consumer/anr_dlopen ${unversioned} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dlopen of the installed ${unversioned} failed")
endif()

find_program(PKG_CONFIG pkg-config REQUIRED)
find_program(CC NAMES cc gcc REQUIRED)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir}
                        ${PKG_CONFIG} --cflags --libs tovra_anr
  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not find tovra_anr")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
# The prefix is not in the linker's search list, so the library's own
# dependency is found through -rpath-link, as for any private prefix; at run
# time the program's run path finds the engine, and the engine's own finds
# its platform library.
execute_process(COMMAND ${CC} -std=c99 -Wall -Werror ${CONSUMER_DIR}/main.c ${flags}
                        -Wl,-rpath-link,${libdir} -Wl,-rpath,${libdir}
                        -o ${WORK_DIR}/anr_consumer_pc RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the consumer with pkg-config flags failed")
endif()
execute_process(COMMAND ${run} ${WORK_DIR}/anr_consumer_pc RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the consumer built with pkg-config flags failed")
endif()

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
