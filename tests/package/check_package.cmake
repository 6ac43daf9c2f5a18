# Installs the built library into a fresh prefix, then configures, builds and runs the consumer
# project of tests/package/consumer against that prefix alone.
#
#   cmake -DBUILD_DIR=<project build> -DWORK_DIR=<scratch folder> -DCONSUMER_DIR=<consumer source>
#         -DGENERATOR=<generator> -DMAKE_PROGRAM=<make> -DC_COMPILER=<cc> -DOBJDUMP=<objdump>
#         -P check_package.cmake

foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR GENERATOR MAKE_PROGRAM C_COMPILER OBJDUMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_package.cmake needs -D${var}=...")
  endif()
endforeach()

set(prefix ${WORK_DIR}/prefix)
set(consumer_build ${WORK_DIR}/consumer)
file(REMOVE_RECURSE ${WORK_DIR})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}")
  endif()
  message(STATUS "${what}: done")
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(file include/stasis32v45.h include/stasis32v45/abi.h)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install has no ${file}")
  endif()
endforeach()
# The installed library is what a plain program can load: it needs no sanitizer runtime.
file(GLOB_RECURSE installed_libraries ${prefix}/*/libstasis32v45.so)
list(LENGTH installed_libraries library_count)
if(NOT library_count EQUAL 1)
  message(FATAL_ERROR "expected one installed libstasis32v45.so, found: ${installed_libraries}")
endif()
execute_process(COMMAND ${OBJDUMP} -p ${installed_libraries} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${headers}")
if(NOT result EQUAL 0 OR needed STREQUAL "")
  message(FATAL_ERROR "cannot read the dynamic section of ${installed_libraries}")
endif()
if(needed MATCHES "(asan|ubsan|tsan|lsan)")
  message(FATAL_ERROR "the installed library needs a sanitizer runtime: ${needed}")
endif()
message(STATUS "the installed library needs: ${needed}")

file(GLOB_RECURSE config_files ${prefix}/*/stasis32v45Config.cmake ${prefix}/*/stasis32v45ConfigVersion.cmake)
list(LENGTH config_files config_count)
if(NOT config_count EQUAL 2)
  message(FATAL_ERROR "expected the package config and its version file, found: ${config_files}")
endif()

run("configure the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${consumer_build}
    -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
    -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)

# The package the consumer found is the one just installed, not the build tree or another install.
file(STRINGS ${consumer_build}/CMakeCache.txt found_dir REGEX "^stasis32v45_DIR:")
string(REGEX REPLACE "^[^=]*=" "" found_dir "${found_dir}")
cmake_path(IS_PREFIX prefix "${found_dir}" NORMALIZE found_in_prefix)
if(NOT found_in_prefix)
  message(FATAL_ERROR "the consumer found the package at '${found_dir}', outside ${prefix}")
endif()

run("build the consumer" ${CMAKE_COMMAND} --build ${consumer_build})

execute_process(COMMAND ${consumer_build}/consumer RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the consumer failed (${result}):\n${out}")
endif()
message(STATUS "${out}")
