# Checks the DLL's import library against the .def, as a host linked with MinGW uses it: every
# stdcall entry NAME@N is defined under the symbol the compiler emits for a call to it, _NAME@N,
# every C-convention entry under _NAME (on x86-64, where nothing is decorated, every entry under
# its plain NAME), each with its __imp_ pointer, nothing else is defined, and
# each entry imports the plain name that the DLL exports (a decorated import name would link and
# then fail when Windows loads the program).
#
# Inputs: -DSTASIS_EXPORTS_MODULE=<cmake/StasisExports.cmake> -DDEF_FILE=<.def>
#         -DNM=<PE nm> -DOBJDUMP=<PE objdump> -DIMPORT_LIBRARY=<libstasis32v45.dll.a>
#         -DPOINTER_SIZE=<4 or 8>

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/export_check_common.cmake)
export_check_require(STASIS_EXPORTS_MODULE DEF_FILE NM OBJDUMP IMPORT_LIBRARY POINTER_SIZE)
include(${STASIS_EXPORTS_MODULE})

stasis_read_def("${DEF_FILE}" def)
export_check_built("${IMPORT_LIBRARY}")

# The symbols a caller links against.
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
  if(POINTER_SIZE EQUAL 8)
    set(symbol "${name}")
  elseif(convention STREQUAL "cdecl")
    set(symbol "_${name}")
  else()
    set(symbol "_${name}@${convention}")
  endif()
  list(APPEND expected "${symbol}" "__imp_${symbol}")
endforeach()

export_check_same_set("${IMPORT_LIBRARY}: symbols differ from ${DEF_FILE}" expected defined
  "not defined" "defined but not listed in the .def")

# The names the entries import: each member's .idata$6 holds a 2-byte hint and then the name,
# ending with a zero byte. objdump prints it as hex words:
#    0000 c8006669 6c6c6275 6600               ..fillbuf.
export_check_run(lines "${OBJDUMP}" -s -j .idata$6 "${IMPORT_LIBRARY}")
set(imported "")
set(hex "")
foreach(line IN LISTS lines ITEMS "")   # the empty item ends the last member
  if(line MATCHES "^ [0-9a-f]+ (([0-9a-f]+ ?)+)  ")
    string(REPLACE " " "" words "${CMAKE_MATCH_1}")
    string(APPEND hex "${words}")
  elseif(NOT hex STREQUAL "")
    string(LENGTH "${hex}" length)
    set(name "")
    foreach(at RANGE 4 ${length} 2)   # after the hint
      string(SUBSTRING "${hex}" ${at} 2 byte)
      if(byte STREQUAL "" OR byte STREQUAL "00")
        break()
      endif()
      math(EXPR code "0x${byte}")
      string(ASCII ${code} char)
      string(APPEND name "${char}")
    endforeach()
    list(APPEND imported "${name}")
    set(hex "")
  endif()
endforeach()

export_check_same_set("${IMPORT_LIBRARY}: imported names differ from ${DEF_FILE}" def_NAMES imported
  "not imported by its plain name" "imported but not listed in the .def")

list(LENGTH def_NAMES count)
message(STATUS "${IMPORT_LIBRARY}: the ${count} names of the .def link and import their plain names")
