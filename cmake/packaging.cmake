# SPDX-License-Identifier: BSD-3-Clause
# Debian packages, one per install component (cpack -G DEB in a build
# configured for the prefix /usr; the presets deb-amd64 and deb-arm64):
#   libtovra-anr1          the engine library (runtime)
#   libtovra-anr-dev       its headers, link, archive, .pc and CMake package (development)
#   libvesk-common1        our FFT stand-in (fft_runtime), left out where the platform has its own
#   libvesk-common-dev     the stand-in's header, link and archive (fft_development)
#   tovra-anr-tools        anr-denoise (tools)
#   gstreamer1.0-anr       the GStreamer element (gstreamer)
#   tovra-anr-conformance  the conformance kit, an integrator's tool (conformance)
# Native builds take their dependencies on other distributions' libraries
# from dpkg-shlibdeps; a cross build names them itself (the build machine's
# package database knows nothing of the target's libraries).

set(ANR_DEB_MAINTAINER "tovra_anr authors <tovra-anr@localhost>" CACHE STRING
  "Maintainer field of the Debian packages")
# The package that provides libvesk_common.so.1 on the target: ours, or the
# platform's when the engine is built against it.
set(ANR_DEB_FFT_PACKAGE "libvesk-common1" CACHE STRING
  "Package the engine's package depends on for libvesk_common")

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(ANR_DEB_ARCH arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(ANR_DEB_ARCH amd64)
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE ANR_DEB_ARCH
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

# The components this build installs.
set(ANR_DEB_COMPONENTS runtime development)
if(ANR_FFT_STANDIN)
  list(APPEND ANR_DEB_COMPONENTS fft_runtime fft_development)
endif()
if(TARGET anr-denoise)
  list(APPEND ANR_DEB_COMPONENTS tools)
endif()
if(TARGET gstanr)
  list(APPEND ANR_DEB_COMPONENTS gstreamer)
endif()
if(TARGET anr-conformance)
  list(APPEND ANR_DEB_COMPONENTS conformance)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovra-anr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the tovra_anr authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_COMPONENTS_ALL ${ANR_DEB_COMPONENTS})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ANR_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ANR_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS OFF)

set(ANR_DEB_EXACT "(= ${PROJECT_VERSION}-1)")
macro(anr_deb component name section summary)
  string(TOUPPER "${component}" c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${name})
  set(CPACK_DEBIAN_${c}_PACKAGE_SECTION ${section})
  set(CPACK_COMPONENT_${c}_DESCRIPTION "${summary}")
  # The licence where Debian keeps it, in every package.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name}
    RENAME copyright COMPONENT ${component})
endmacro()

anr_deb(runtime libtovra-anr1 libs
  "Fixed-point speech noise reduction: the engine library\n libtovra_anr.so.1: 16-bit PCM at 8 or 16 kHz in 10 ms frames, integer arithmetic\n only, bit-exact on every architecture, no allocation.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${ANR_DEB_FFT_PACKAGE}")
# A shlibs file in each library package, for dpkg-shlibdeps of packages
# built against them elsewhere.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

anr_deb(development libtovra-anr-dev libdevel
  "Fixed-point speech noise reduction: development files\n Headers, the static library, pkg-config file and CMake package of libtovra_anr.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libtovra-anr1 ${ANR_DEB_EXACT}")
if(ANR_FFT_STANDIN)
  string(APPEND CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ", libvesk-common-dev ${ANR_DEB_EXACT}")
  anr_deb(fft_runtime libvesk-common1 libs
    "Stand-in for the platform's common-services library\n libvesk_common.so.1: the fixed-point FFT and memset_s the noise-reduction engine\n calls. A platform that has its own libvesk_common installs that instead.")
  anr_deb(fft_development libvesk-common-dev libdevel
    "Stand-in for the platform's common-services library: development files\n vesk_common.h, the interface a platform's libvesk_common implements, and the\n stand-in's link and static library.")
  set(CPACK_DEBIAN_FFT_DEVELOPMENT_PACKAGE_DEPENDS "libvesk-common1 ${ANR_DEB_EXACT}")
endif()
anr_deb(tools tovra-anr-tools sound
  "Fixed-point speech noise reduction: anr-denoise\n Denoises sound files and streams of any format libsndfile reads.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libtovra-anr1 ${ANR_DEB_EXACT}")
anr_deb(gstreamer gstreamer1.0-anr sound
  "GStreamer element anr: fixed-point speech noise reduction\n The element anr runs libtovra_anr per channel in 10 ms frames.")
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_DEPENDS "libtovra-anr1 ${ANR_DEB_EXACT}")
anr_deb(conformance tovra-anr-conformance devel
  "Conformance kit of libtovra_anr, for integrators\n anr-conformance tells whether a device's engine library computes what the\n reference build computes and whether its libvesk_common keeps the FFT's contract.")
# It checks whichever engine library the device has.
set(CPACK_DEBIAN_CONFORMANCE_PACKAGE_RECOMMENDS "libtovra-anr1")

if(NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Our own libraries, which the other packages' programs link, are found
  # in the build folder.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/platform)
else()
  # The target's C library and C++ runtime, at the versions the cross
  # toolchain links against.
  find_file(ANR_TARGET_FEATURES_H features.h PATHS ${CMAKE_C_IMPLICIT_INCLUDE_DIRECTORIES} NO_DEFAULT_PATH)
  set(ANR_TARGET_GLIBC "")
  if(ANR_TARGET_FEATURES_H)
    file(STRINGS ${ANR_TARGET_FEATURES_H} major REGEX "^#define[ \t]+__GLIBC__[ \t]+[0-9]+")
    file(STRINGS ${ANR_TARGET_FEATURES_H} minor REGEX "^#define[ \t]+__GLIBC_MINOR__[ \t]+[0-9]+")
    string(REGEX MATCH "[0-9]+$" major "${major}")
    string(REGEX MATCH "[0-9]+$" minor "${minor}")
    set(ANR_TARGET_GLIBC "${major}.${minor}")
  endif()
  if(NOT ANR_TARGET_GLIBC MATCHES "^[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "packaging a cross build: the target's glibc version is not found in features.h")
  endif()
  set(libc "libc6 (>= ${ANR_TARGET_GLIBC})")
  string(REGEX MATCH "^[0-9]+" gcc "${CMAKE_CXX_COMPILER_VERSION}")
  set(cxx "libstdc++6 (>= ${gcc}), libgcc-s1")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${libc}, ${CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS}")
  set(CPACK_DEBIAN_FFT_RUNTIME_PACKAGE_DEPENDS "${libc}")
  set(CPACK_DEBIAN_CONFORMANCE_PACKAGE_DEPENDS "${libc}, ${cxx}")
endif()

include(CPack)
