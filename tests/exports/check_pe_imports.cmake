# Checks that the DLL imports only Windows system DLLs, so that it loads on a machine without the
# MinGW runtime DLLs (libgcc_s_*, libstdc++-6, libwinpthread-1): the C and C++ runtimes have to be
# linked in statically.
#
# Inputs: -DOBJDUMP=<PE objdump> -DLIBRARY=<stasis32v45.dll>

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/export_check_common.cmake)
export_check_require(OBJDUMP LIBRARY)

export_check_built("${LIBRARY}")

export_check_run(lines "${OBJDUMP}" -p "${LIBRARY}")

# Lower-case names of the system DLLs the library may import; api-ms-win-* API sets are allowed
# as a family.
set(allowed kernel32.dll msvcrt.dll user32.dll advapi32.dll ntdll.dll)

set(imported "")
set(forbidden "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*DLL Name:[ \t]*([^ \t]+)")
    set(dll "${CMAKE_MATCH_1}")
    list(APPEND imported "${dll}")
    string(TOLOWER "${dll}" lower)
    if(NOT lower IN_LIST allowed AND NOT lower MATCHES "^api-ms-win-")
      list(APPEND forbidden "${dll}")
    endif()
  endif()
endforeach()

if(NOT imported)
  # Every Windows DLL built by MinGW imports at least KERNEL32; finding none means the output was
  # not understood.
  message(FATAL_ERROR "${LIBRARY}: found no 'DLL Name:' lines in the objdump output")
endif()
list(REMOVE_DUPLICATES imported)
string(REPLACE ";" ", " imported_text "${imported}")
if(forbidden)
  list(REMOVE_DUPLICATES forbidden)
  set(report "${LIBRARY} imports DLLs that are not Windows system DLLs (all imports: ${imported_text}):")
  export_check_append_list(report "not allowed" ${forbidden})
  message(FATAL_ERROR "${report}")
endif()
message(STATUS "${LIBRARY}: imports only ${imported_text}")
