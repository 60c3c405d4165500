# Installation: both libraries, the public headers, a pkg-config file and a
# CMake package with the namespaced target TovraANR::tovra_anr.
include(CMakePackageConfigHelpers)

# The installed engine finds libvesk_common in its own folder: a program's
# run path does not reach the dependencies of the libraries it loads, and a
# host may dlopen the engine by its path from any prefix.
set_target_properties(tovra_anr PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS tovra_anr vesk_common EXPORT TovraANRTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tovra_anr
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT TovraANRTargets
  NAMESPACE TovraANR::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TovraANR)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TovraANRConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TovraANRConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TovraANR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TovraANRConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/TovraANRConfig.cmake
  ${PROJECT_BINARY_DIR}/TovraANRConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TovraANR)

# The .pc file finds its prefix relative to itself, so the tree can be moved.
file(RELATIVE_PATH ANR_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
configure_file(${PROJECT_SOURCE_DIR}/cmake/tovra_anr.pc.in
  ${PROJECT_BINARY_DIR}/tovra_anr.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tovra_anr.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
