# Installs the built library into a fresh prefix, then configures, builds and runs against that
# prefix alone: the consumer project of tests/package/consumer (the C API), and the inventory
# example (the embedding API, stasis32v45::store) on a small database, which the installed
# stasis tool then checks.
#
#   cmake -DBUILD_DIR=<project build> -DWORK_DIR=<scratch folder> -DCONSUMER_DIR=<consumer source>
#         -DINVENTORY_DIR=<examples/inventory> -DGENERATOR=<generator> -DMAKE_PROGRAM=<make>
#         -DC_COMPILER=<cc> -DCXX_COMPILER=<c++> -DOBJDUMP=<objdump> -P check_package.cmake

foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR INVENTORY_DIR GENERATOR MAKE_PROGRAM C_COMPILER CXX_COMPILER OBJDUMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_package.cmake needs -D${var}=...")
  endif()
endforeach()

set(prefix ${WORK_DIR}/prefix)
set(consumer_build ${WORK_DIR}/consumer)
set(inventory_build ${WORK_DIR}/inventory)
file(REMOVE_RECURSE ${WORK_DIR})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}")
  endif()
  message(STATUS "${what}: done")
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(file include/stasis32v45.h include/stasis32v45/abi.h include/stasis32v45/store.h bin/stasis)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install has no ${file}")
  endif()
endforeach()
# The installed libraries are what a plain program can load: they need no sanitizer runtime.
foreach(name libstasis32v45.so libstasis32v45_store.so)
  file(GLOB_RECURSE installed ${prefix}/*/${name})
  list(LENGTH installed count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one installed ${name}, found: ${installed}")
  endif()
  execute_process(COMMAND ${OBJDUMP} -p ${installed} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
  string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${headers}")
  if(NOT result EQUAL 0 OR needed STREQUAL "")
    message(FATAL_ERROR "cannot read the dynamic section of ${installed}")
  endif()
  if(needed MATCHES "(asan|ubsan|tsan|lsan)")
    message(FATAL_ERROR "${installed} needs a sanitizer runtime: ${needed}")
  endif()
  message(STATUS "${name} needs: ${needed}")
endforeach()

file(GLOB_RECURSE config_files ${prefix}/*/stasis32v45Config.cmake ${prefix}/*/stasis32v45ConfigVersion.cmake)
list(LENGTH config_files config_count)
if(NOT config_count EQUAL 2)
  message(FATAL_ERROR "expected the package config and its version file, found: ${config_files}")
endif()

# Configures and builds a project of its own against the prefix, and checks that the package it
# found is the one just installed, not the build tree or another install.
function(build_against_prefix what source build)
  run("configure ${what}" ${CMAKE_COMMAND} -S ${source} -B ${build}
      -G ${GENERATOR}
      -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
      -DCMAKE_C_COMPILER=${C_COMPILER}
      -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_PREFIX_PATH=${prefix}
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
      -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
  file(STRINGS ${build}/CMakeCache.txt found_dir REGEX "^stasis32v45_DIR:")
  string(REGEX REPLACE "^[^=]*=" "" found_dir "${found_dir}")
  cmake_path(IS_PREFIX prefix "${found_dir}" NORMALIZE found_in_prefix)
  if(NOT found_in_prefix)
    message(FATAL_ERROR "${what} found the package at '${found_dir}', outside ${prefix}")
  endif()
  run("build ${what}" ${CMAKE_COMMAND} --build ${build})
endfunction()

build_against_prefix("the consumer" ${CONSUMER_DIR} ${consumer_build})

execute_process(COMMAND ${consumer_build}/consumer RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the consumer failed (${result}):\n${out}")
endif()
message(STATUS "${out}")

# The inventory example: stasis32v45::store and nothing else. The store library loads the
# installed libstasis32v45.so beside it and binds it to the reference host it holds; the program
# exports nothing (no ENABLE_EXPORTS), so a run that stores and reads back every value shows that
# the library found the host's InitUPrimIF in the store library.
build_against_prefix("the inventory example" ${INVENTORY_DIR} ${inventory_build})
set(inventory_db ${WORK_DIR}/inventory.db)
set(plain_env ${CMAKE_COMMAND} -E env --unset=STASIS_LIBRARY --unset=LD_LIBRARY_PATH)
execute_process(COMMAND ${plain_env} ${inventory_build}/inventory 2000 ${inventory_db}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0 OR NOT out MATCHES "^inventory: 2000 items, 0 mismatches;.* library ${prefix}/[^\n]*/libstasis32v45\\.so\n$")
  message(FATAL_ERROR "the inventory example failed (${result}):\n${out}")
endif()
message(STATUS "${out}")
# A library that cannot be loaded is a status the program reports, not an abort.
execute_process(COMMAND ${CMAKE_COMMAND} -E env STASIS_LIBRARY=${WORK_DIR}/no-such-library.so
                        ${inventory_build}/inventory 10 ${WORK_DIR}/unused.db
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 1 OR NOT out MATCHES "^inventory: loading the library: cannot load the library .*/no-such-library\\.so: ")
  message(FATAL_ERROR "the inventory example without its library answered (${result}):\n${out}")
endif()
message(STATUS "without its library: ${out}")

# The installed tool, run from the prefix: it loads the installed library and checks the
# inventory's database.
execute_process(COMMAND ${plain_env} ${prefix}/bin/stasis --version
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0 OR NOT out MATCHES "^stasis [0-9.]+\nlibrary [0-9.]+ from ${prefix}/[^\n]*/libstasis32v45\\.so\n$")
  message(FATAL_ERROR "the installed stasis --version answered (${result}):\n${out}")
endif()
message(STATUS "${out}")
foreach(file ${inventory_db} ${inventory_db}.packed)
  execute_process(COMMAND ${plain_env} ${prefix}/bin/stasis check ${file}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the installed stasis check ${file} answered (${result}):\n${out}")
  endif()
  message(STATUS "stasis check ${file}: fine")
endforeach()
