# Checks that the Linux shared library's dynamic symbol table defines exactly the names of the
# .def: nothing missing (the host resolves each by name) and nothing extra (the version script
# must hide every internal symbol, including the C++ runtime's).
#
# Inputs: -DSTASIS_EXPORTS_MODULE=<cmake/StasisExports.cmake> -DDEF_FILE=<.def> -DNM=<nm>
#         -DLIBRARY=<libstasis32v45.so>

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/export_check_common.cmake)
export_check_require(STASIS_EXPORTS_MODULE DEF_FILE NM LIBRARY)
include(${STASIS_EXPORTS_MODULE})

stasis_read_def("${DEF_FILE}" def)
export_check_built("${LIBRARY}")

export_check_run(lines "${NM}" -D --defined-only "${LIBRARY}")

set(exported "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^([0-9A-Fa-f]*)[ \t]+([A-Za-z?])[ \t]+([^ \t]+)$")
    message(FATAL_ERROR "${NM}: cannot read line '${line}'")
  endif()
  set(address "${CMAKE_MATCH_1}")
  set(type "${CMAKE_MATCH_2}")
  set(name "${CMAKE_MATCH_3}")
  # A version node shows up as an absolute symbol at address 0; it is not an export of ours.
  if(type STREQUAL "A" AND address MATCHES "^0*$")
    continue()
  endif()
  # nm appends the symbol version as name@VER or name@@VER. A purely numeric suffix is not a
  # version: it would be a stdcall decoration leaking into the name, which must show as extra.
  if(name MATCHES "^([^@]+)@@?([^@]+)$")
    set(base_name "${CMAKE_MATCH_1}")
    if(NOT CMAKE_MATCH_2 MATCHES "^[0-9]+$")
      set(name "${base_name}")
    endif()
  endif()
  list(APPEND exported "${name}")
endforeach()
list(REMOVE_DUPLICATES exported)

export_check_same_set("${LIBRARY}: dynamic symbols differ from ${DEF_FILE}" def_NAMES exported
  "listed in the .def but not exported" "exported but not listed in the .def")
list(LENGTH def_NAMES count)
message(STATUS "${LIBRARY}: exports exactly the ${count} names of the .def")
