# Checks the export list itself: every line readable (stasis_read_def fails otherwise), at least
# one export, names unique, ordinals unique and in 1..65535 (a PE ordinal is 16 bits, 0 is not a
# valid ordinal).
#
# Inputs: -DSTASIS_EXPORTS_MODULE=<cmake/StasisExports.cmake> -DDEF_FILE=<.def>

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/export_check_common.cmake)
export_check_require(STASIS_EXPORTS_MODULE DEF_FILE)
include(${STASIS_EXPORTS_MODULE})

stasis_read_def("${DEF_FILE}" def)
if(NOT def_NAMES)
  message(FATAL_ERROR "${DEF_FILE}: no exports listed")
endif()

set(problems "")
set(seen_names "")
set(seen_ordinals "")
foreach(name ordinal IN ZIP_LISTS def_NAMES def_ORDINALS)
  if(name IN_LIST seen_names)
    list(APPEND problems "name ${name} is listed more than once")
  endif()
  list(APPEND seen_names ${name})

  # Compare ordinals as numbers so that @07 and @7 count as the same ordinal; keep the digit
  # count small enough for math(EXPR) before converting.
  string(REGEX REPLACE "^0+" "" digits "${ordinal}")
  string(LENGTH "${digits}" length)
  if(length GREATER 5)
    list(APPEND problems "${name}: ordinal ${ordinal} is not in 1..65535")
    continue()
  endif()
  if(digits STREQUAL "")
    set(digits 0)
  endif()
  math(EXPR value "${digits}")
  if(value LESS 1 OR value GREATER 65535)
    list(APPEND problems "${name}: ordinal ${ordinal} is not in 1..65535")
  elseif(value IN_LIST seen_ordinals)
    list(APPEND problems "${name}: ordinal ${ordinal} is already used by ${owner_of_${value}}")
  else()
    list(APPEND seen_ordinals ${value})
    set(owner_of_${value} ${name})
  endif()
endforeach()

if(problems)
  set(report "${DEF_FILE} is not a valid export list:")
  export_check_append_list(report "problems" ${problems})
  message(FATAL_ERROR "${report}")
endif()
list(LENGTH def_NAMES count)
message(STATUS "${DEF_FILE}: ${count} exports, names and ordinals unique")
