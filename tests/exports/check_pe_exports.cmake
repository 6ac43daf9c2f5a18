# Checks the DLL's export directory against the .def, as a host that binds by name or by ordinal
# sees it: the directory carries the DLL's own name, every .def name is exported without any
# decoration (no @N suffix, no leading underscore) under exactly its ordinal, and nothing else is
# exported, neither by name nor by ordinal alone.
#
# Inputs: -DSTASIS_EXPORTS_MODULE=<cmake/StasisExports.cmake> -DDEF_FILE=<.def>
#         -DOBJDUMP=<PE objdump> -DLIBRARY=<stasis32v45.dll> -DEXPECTED_DLL_NAME=<name>

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/export_check_common.cmake)
export_check_require(STASIS_EXPORTS_MODULE DEF_FILE OBJDUMP LIBRARY EXPECTED_DLL_NAME)
include(${STASIS_EXPORTS_MODULE})

stasis_read_def("${DEF_FILE}" def)
export_check_built("${LIBRARY}")

export_check_run(lines "${OBJDUMP}" -p "${LIBRARY}")

# objdump prints the export directory as:
#   The Export Tables (interpreted .edata section contents)
#   Name                    0000739c stasis32v45.dll
#   Ordinal Base            4
#   Export Address Table -- Ordinal Base 4
#           [   0] +base[   4] 14b0 Export RVA
#   [Ordinal/Name Pointer] Table
#           [  12] DllEntryPoint
# Table entries give an index into the address table; the ordinal is index + Ordinal Base. Each
# table ends at the first blank line.
set(state none)
set(dll_name "")
set(base "")
set(address_ordinals "")   # every ordinal with an address, named or not
set(exported_names "")
foreach(line IN LISTS lines)
  if(state STREQUAL "none")
    if(line MATCHES "^The Export Tables")
      set(state header)
    endif()
  elseif(state STREQUAL "header")
    if(line MATCHES "^(The |PE File )")
      break()   # the next section of objdump's output: the export directory had no name table
    elseif(dll_name STREQUAL "" AND line MATCHES "^Name[ \t]+[0-9A-Fa-f]+[ \t]+([^ \t].*)$")
      set(dll_name "${CMAKE_MATCH_1}")
    elseif(base STREQUAL "" AND line MATCHES "^Ordinal Base[ \t]+([0-9]+)")
      set(base "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^Export Address Table -- ")
      set(state addresses)
    elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(state names)
    endif()
  elseif(line MATCHES "^[ \t]*$")
    if(state STREQUAL "names")
      break()
    endif()
    set(state header)
  elseif(state STREQUAL "addresses")
    if(line MATCHES "^[ \t]*\\[[ \t]*([0-9]+)\\][ \t]+\\+base\\[[ \t]*([0-9]+)\\]")
      list(APPEND address_ordinals "${CMAKE_MATCH_2}")
    elseif(line MATCHES "^[ \t]*\\[[ \t]*([0-9]+)\\]")
      math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
      list(APPEND address_ordinals "${ordinal}")
    else()
      message(FATAL_ERROR "${OBJDUMP}: cannot read export address line '${line}'")
    endif()
  elseif(state STREQUAL "names")
    # "[  idx] Name", possibly with "+base[ord]" and a hint before the name in other versions.
    if(NOT line MATCHES "^[ \t]*\\[[ \t]*([0-9]+)\\]([ \t]+\\+base\\[[ \t]*([0-9]+)\\])?([ \t]+[0-9A-Fa-f]+)?[ \t]+([^ \t]+)$")
      message(FATAL_ERROR "${OBJDUMP}: cannot read export name line '${line}'")
    endif()
    if(CMAKE_MATCH_3)
      set(ordinal "${CMAKE_MATCH_3}")
    else()
      math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
    endif()
    set(name "${CMAKE_MATCH_5}")
    list(APPEND exported_names "${name}")
    set("ordinal_of_${name}" "${ordinal}")
  endif()
endforeach()

if(state STREQUAL "none")
  message(FATAL_ERROR "${LIBRARY}: objdump shows no export directory at all")
endif()
if(base STREQUAL "")
  message(FATAL_ERROR "${LIBRARY}: objdump printed no 'Ordinal Base' for the export directory")
endif()

set(problems "")
if(NOT dll_name STREQUAL EXPECTED_DLL_NAME)
  list(APPEND problems "export directory names '${dll_name}', expected '${EXPECTED_DLL_NAME}'")
endif()

set(missing "")
set(wrong_ordinal "")
foreach(name ordinal IN ZIP_LISTS def_NAMES def_ORDINALS)
  math(EXPR ordinal "${ordinal}")   # drop leading zeros
  if(NOT name IN_LIST exported_names)
    # Point out the usual way a name goes wrong: a stdcall decoration or a leading underscore.
    set(decorated "")
    foreach(candidate IN LISTS exported_names)
      if(candidate MATCHES "^_?${name}(@[0-9]+)?$")
        list(APPEND decorated "${candidate}")
      endif()
    endforeach()
    if(decorated)
      string(REPLACE ";" ", " decorated "${decorated}")
      list(APPEND missing "${name} (@${ordinal}): exported decorated as ${decorated}")
    else()
      list(APPEND missing "${name} (@${ordinal})")
    endif()
  elseif(NOT ordinal_of_${name} EQUAL ordinal)
    list(APPEND wrong_ordinal "${name}: ordinal ${ordinal_of_${name}}, expected ${ordinal}")
  endif()
endforeach()

export_check_difference(extra exported_names def_NAMES)
set(extra_described "")
foreach(name IN LISTS extra)
  list(APPEND extra_described "${name} (@${ordinal_of_${name}})")
endforeach()

# Ordinals with an address but no name: exported by ordinal only.
set(named_ordinals "")
foreach(name IN LISTS exported_names)
  list(APPEND named_ordinals "${ordinal_of_${name}}")
endforeach()
export_check_difference(unnamed address_ordinals named_ordinals)

if(problems OR missing OR wrong_ordinal OR extra OR unnamed)
  set(report "${LIBRARY}: export directory differs from ${DEF_FILE}:")
  export_check_append_list(report "problems" ${problems})
  export_check_append_list(report "not exported undecorated" ${missing})
  export_check_append_list(report "exported under the wrong ordinal" ${wrong_ordinal})
  export_check_append_list(report "exported but not listed in the .def" ${extra_described})
  export_check_append_list(report "ordinals exported without a name" ${unnamed})
  message(FATAL_ERROR "${report}")
endif()
list(LENGTH def_NAMES count)
message(STATUS "${LIBRARY}: exports exactly the ${count} names of the .def under their ordinals")
