# The host programs of the shipped 32-bit DLL. GCC 12's win32 thread model, with which the DLL is
# built, has no std::mutex, so GoogleTest cannot be built with it. The reference host and the
# suites that load the DLL are built instead by a build of their own, with the POSIX thread model
# (cmake/toolchain-win-x86-hosts.cmake), and load exactly the DLL this build made: nothing of the
# library is linked into them. Their cases run under 32-bit wine as part of this build's ctest.
include(ExternalProject)

set(hosts_binary_dir ${CMAKE_BINARY_DIR}/hosts)
ExternalProject_Add(shipped_hosts
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${hosts_binary_dir}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-win-x86-hosts.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DSTASIS_SHIPPED_DLL=$<TARGET_FILE:stasis32v45>
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON
  DEPENDS stasis32v45)

# ctest of this build runs the host build's tests too.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/shipped_hosts_tests.cmake "subdirs(\"${hosts_binary_dir}\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
             ${CMAKE_CURRENT_BINARY_DIR}/shipped_hosts_tests.cmake)
