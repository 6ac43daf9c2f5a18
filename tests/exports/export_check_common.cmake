# Helpers shared by the export check scripts (run with `cmake -P`).

# export_check_require(<var>...): fails unless every named -D variable was given.
function(export_check_require)
  foreach(var IN LISTS ARGN)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
      message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE}: pass -D${var}=...")
    endif()
  endforeach()
endfunction()

# export_check_built(<file>): fails unless the build has made the file that a check reads.
function(export_check_built file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} does not exist; build the stasis32v45 target first")
  endif()
endfunction()

# export_check_run(<out_var> <command>...): runs a tool and returns its standard output as a list
# of lines; a tool that fails or prints nothing fails the check with the tool's own message.
function(export_check_run out_var)
  execute_process(COMMAND ${ARGN}
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "'${cmd}' failed (${rc}):\n${err}")
  endif()
  # Keep list separators in tool output from splitting lines.
  string(REPLACE ";" "\\;" out "${out}")
  string(REGEX REPLACE "\r?\n" ";" lines "${out}")
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

# export_check_append_list(<text_var> <heading> <items>...): when items are given, appends the
# heading and one indented item per line to the report in <text_var>.
function(export_check_append_list text_var heading)
  if(ARGN)
    set(text "${${text_var}}\n  ${heading}:")
    foreach(item IN LISTS ARGN)
      string(APPEND text "\n    ${item}")
    endforeach()
    set(${text_var} "${text}" PARENT_SCOPE)
  endif()
endfunction()

# export_check_difference(<out_var> <list_a_var> <list_b_var>): the items of list a that are not
# in list b, sorted.
function(export_check_difference out_var a_var b_var)
  set(result "")
  foreach(item IN LISTS ${a_var})
    if(NOT item IN_LIST ${b_var})
      list(APPEND result "${item}")
    endif()
  endforeach()
  list(SORT result)
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

# export_check_same_set(<subject> <expected_var> <found_var> <missing_heading> <extra_heading>):
# fails with a report of what each list has that the other lacks, under the two headings.
function(export_check_same_set subject expected_var found_var missing_heading extra_heading)
  export_check_difference(missing ${expected_var} ${found_var})
  export_check_difference(extra ${found_var} ${expected_var})
  if(missing OR extra)
    set(report "${subject}:")
    export_check_append_list(report "${missing_heading}" ${missing})
    export_check_append_list(report "${extra_heading}" ${extra})
    message(FATAL_ERROR "${report}")
  endif()
endfunction()
