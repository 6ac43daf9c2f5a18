# Checks the DLL's import library against the .def, as a host linked with MinGW uses it: every
# stdcall entry NAME@N is defined under the symbol the compiler emits for a call to it, _NAME@N,
# every C-convention entry under _NAME, each with its __imp_ pointer, and nothing else is defined.
#
# Inputs: -DSTASIS_EXPORTS_MODULE=<cmake/StasisExports.cmake> -DDEF_FILE=<.def>
#         -DNM=<PE nm> -DIMPORT_LIBRARY=<libstasis32v45.dll.a>

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/export_check_common.cmake)
export_check_require(STASIS_EXPORTS_MODULE DEF_FILE NM IMPORT_LIBRARY)
include(${STASIS_EXPORTS_MODULE})

stasis_read_def("${DEF_FILE}" def)
if(NOT EXISTS "${IMPORT_LIBRARY}")
  message(FATAL_ERROR "${IMPORT_LIBRARY} does not exist; build the stasis32v45 target first")
endif()

export_check_run(lines "${NM}" "${IMPORT_LIBRARY}")
set(defined "")
foreach(line IN LISTS lines)
  # "00000000 T _StasisVmOpen@4" and "00000000 I __imp__StasisVmOpen@4"; other members define the
  # import descriptors (_head_..., ..._iname), which no caller names.
  if(line MATCHES "^[0-9A-Fa-f]+ [TI] (.+)$")
    set(symbol "${CMAKE_MATCH_1}")
    if(NOT symbol MATCHES "^(__head_|_head_)" AND NOT symbol MATCHES "_iname$")
      list(APPEND defined "${symbol}")
    endif()
  endif()
endforeach()

set(expected "")
foreach(name convention IN ZIP_LISTS def_NAMES def_STDCALL)
  if(convention STREQUAL "cdecl")
    set(symbol "_${name}")
  else()
    set(symbol "_${name}@${convention}")
  endif()
  list(APPEND expected "${symbol}" "__imp_${symbol}")
endforeach()

export_check_difference(missing expected defined)
export_check_difference(extra defined expected)
if(missing OR extra)
  set(report "${IMPORT_LIBRARY}: symbols differ from ${DEF_FILE}:")
  export_check_append_list(report "not defined" ${missing})
  export_check_append_list(report "defined but not listed in the .def" ${extra})
  message(FATAL_ERROR "${report}")
endif()
list(LENGTH def_NAMES count)
message(STATUS "${IMPORT_LIBRARY}: defines the call symbol of each of the ${count} names of the .def")
