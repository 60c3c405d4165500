# SPDX-License-Identifier: BSD-3-Clause
# Installation: the engine library (and with ANR_STATIC its archive), the
# stand-in libvesk_common and its header when it is built, the public
# headers, a pkg-config file and a CMake package with the namespaced targets
# TovraANR::tovra_anr (and TovraANR::tovra_anr_static).
#
# Install components, one Debian package each (cmake/packaging.cmake):
#   runtime      libtovra_anr.so.1
#   fft_runtime  the stand-in libvesk_common.so.1
#   development  headers, libtovra_anr.so, the archive, tovra_anr.pc, the CMake package
#   fft_development  vesk_common.h, libvesk_common.so, libvesk_common.a
#   tools, gstreamer, conformance: set where those programs are added.
include(CMakePackageConfigHelpers)

# The installed engine finds libvesk_common in its own folder: a program's
# run path does not reach the dependencies of the libraries it loads, and a
# host may dlopen the engine by its path from any prefix.
set_target_properties(tovra_anr PROPERTIES INSTALL_RPATH "$ORIGIN")

# anr_install_shared(<target> <runtime component> <development component>):
# the versioned file and its SONAME link for running, the unversioned link
# for linking.
function(anr_install_shared target runtime development)
  install(TARGETS ${target} EXPORT TovraANRTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${runtime} NAMELINK_SKIP
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(TARGETS ${target}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${development} NAMELINK_ONLY)
endfunction()

anr_install_shared(tovra_anr runtime development)
if(ANR_STATIC)
  install(TARGETS tovra_anr_static EXPORT TovraANRTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tovra_anr
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

if(ANR_FFT_STANDIN)
  # The stand-in and the interface a platform implements, in a folder of its
  # own: a platform's package that brings its own libvesk_common replaces
  # these files and nothing of the engine's.
  anr_install_shared(vesk_common fft_runtime fft_development)
  if(ANR_STATIC)
    install(TARGETS vesk_common_static EXPORT TovraANRTargets
      ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT fft_development)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/platform/include/vesk_common/vesk_common.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vesk_common COMPONENT fft_development)
endif()

install(EXPORT TovraANRTargets
  NAMESPACE TovraANR::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TovraANR COMPONENT development)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TovraANRConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TovraANRConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TovraANR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TovraANRConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/TovraANRConfig.cmake
  ${PROJECT_BINARY_DIR}/TovraANRConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TovraANR COMPONENT development)

# The .pc file finds its prefix relative to itself, so the tree can be moved.
# A shared engine needs nothing more on the link line: it records its FFT
# library itself. A static link (pkg-config --static) adds it.
file(RELATIVE_PATH ANR_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
if(ANR_FFT_STANDIN)
  set(ANR_PC_FFT "stand-in")
else()
  set(ANR_PC_FFT "platform")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/tovra_anr.pc.in
  ${PROJECT_BINARY_DIR}/tovra_anr.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tovra_anr.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

