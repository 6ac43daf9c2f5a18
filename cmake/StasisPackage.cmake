# Installing the library for a host project: the shared library, the public headers of include/
# and a CMake package, so that a host project finds it with
#
#   find_package(stasis32v45 4.5 REQUIRED)
#   target_link_libraries(host PRIVATE stasis32v45::stasis32v45)
#
# The imported target carries the include folder; nothing else leaks into the host's build (the
# library's own compile options and its object library stay private). On Linux the same export
# set carries stasis32v45::store, the embedding API (store/CMakeLists.txt installs it), and the
# stasis tool goes to bin/ (tools/CMakeLists.txt).

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(stasis_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/stasis32v45)

install(TARGETS stasis32v45 EXPORT stasis32v45Targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT stasis32v45Targets
  NAMESPACE stasis32v45::
  DESTINATION ${stasis_package_dir})

configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/stasis32v45Config.cmake.in
  ${PROJECT_BINARY_DIR}/stasis32v45Config.cmake
  INSTALL_DESTINATION ${stasis_package_dir})
# A host of another major version, or of another word size, does not take this library: the
# version file compares both.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/stasis32v45ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/stasis32v45Config.cmake
  ${PROJECT_BINARY_DIR}/stasis32v45ConfigVersion.cmake
  DESTINATION ${stasis_package_dir})
