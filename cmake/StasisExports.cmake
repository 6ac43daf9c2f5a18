# Reading the export list (src/exports/*.def) and turning it into what each platform's linker
# needs. The .def is the one source of truth for names, ordinals and conventions.

# stasis_read_def(<def file> <prefix>) sets, in the caller's scope:
#   <prefix>_NAMES     the exported names, undecorated
#   <prefix>_ORDINALS  the ordinal of each name, in the same order
#   <prefix>_STDCALL   for each name: the argument byte count of a stdcall entry, or "cdecl"
function(stasis_read_def def_file prefix)
  file(STRINGS "${def_file}" lines)
  set(in_exports FALSE)
  set(names "")
  set(ordinals "")
  set(conventions "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ";.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(line STREQUAL "EXPORTS")
      set(in_exports TRUE)
      continue()
    endif()
    if(NOT in_exports)
      continue()
    endif()
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)(@([0-9]+))?[ \t]+@([0-9]+)$")
      list(APPEND names "${CMAKE_MATCH_1}")
      list(APPEND ordinals "${CMAKE_MATCH_4}")
      if(CMAKE_MATCH_2)
        list(APPEND conventions "${CMAKE_MATCH_3}")
      else()
        list(APPEND conventions "cdecl")
      endif()
    else()
      message(FATAL_ERROR "${def_file}: cannot read export line '${line}'")
    endif()
  endforeach()
  set(${prefix}_NAMES "${names}" PARENT_SCOPE)
  set(${prefix}_ORDINALS "${ordinals}" PARENT_SCOPE)
  set(${prefix}_STDCALL "${conventions}" PARENT_SCOPE)
endfunction()

# stasis_write_version_script(<def file> <output>) writes an ELF version script that exports
# exactly the names of the .def and hides everything else.
function(stasis_write_version_script def_file output)
  stasis_read_def("${def_file}" def)
  set(text "/* Generated from ${def_file}; do not edit. */\n{\n  global:\n")
  foreach(name IN LISTS def_NAMES)
    string(APPEND text "    ${name};\n")
  endforeach()
  string(APPEND text "  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT "${output}" CONTENT "${text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${def_file}")
endfunction()

# Writes a generated file only when its text changes, so that a new configure does not rebuild
# its users.
function(stasis_write_if_changed path text)
  set(old_text "")
  if(EXISTS "${path}")
    file(READ "${path}" old_text)
  endif()
  if(NOT old_text STREQUAL text)
    file(WRITE "${path}" "${text}")
  endif()
endfunction()

# stasis_write_import_table(<def file> <table output> <thunk output> <list output>) writes C++ for a
# host that loads the shipped library at run time and finds its entries by name, as the host VM
# does:
#   - kStasisImports[], every exported name with its ordinal and its stdcall argument bytes (-1
#     for the C convention), in the order of the .def;
#   - stasis_import_slots[], one address per entry, filled by the loader;
#   - (in the third, a header) STASIS_EACH_EXPORT(X), X(name) once per entry, so that a test
#     can reach each entry's declaration in the public header;
#   - (in the second, which holds nothing else, so that no data of the compiler's lands in the
#     section the thunks switch to) for every entry a thunk under the entry's own link name that jumps through its slot. The
#     thunk leaves the arguments and the return address as the caller pushed them, so the
#     library's own code returns to the caller and removes the arguments itself under stdcall:
#     the calling convention is the library's, not the thunk's.
# A program links these thunks instead of the library; calls written against the public header
# then reach whatever library the loader bound.
function(stasis_write_import_table def_file output thunk_output list_output)
  stasis_read_def("${def_file}" def)
  list(LENGTH def_NAMES count)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(slot_bytes 8)
  else()
    set(slot_bytes 4)
  endif()
  set(table "")
  set(thunks "")
  set(each "")
  set(index 0)
  foreach(name IN LISTS def_NAMES)
    list(GET def_ORDINALS ${index} ordinal)
    list(GET def_STDCALL ${index} convention)
    if(convention STREQUAL "cdecl")
      set(argument_bytes -1)
    else()
      set(argument_bytes ${convention})
    endif()
    string(APPEND table "    {\"${name}\", ${ordinal}, ${argument_bytes}},\n")
    string(APPEND each " \\\n    X(${name})")
    math(EXPR offset "${index} * ${slot_bytes}")
    # The link name: 32-bit Windows prefixes C names with an underscore and decorates stdcall
    # names with @N; ELF and 64-bit Windows use the name as it is.
    set(symbol "${name}")
    if(WIN32 AND slot_bytes EQUAL 4)
      if(convention STREQUAL "cdecl")
        set(symbol "_${name}")
      else()
        set(symbol "_${name}@${convention}")
      endif()
    endif()
    # On ELF the table's address comes from the GOT, so that the same thunks work in a program
    # that holds the table and in one whose table lies in the shared store library
    # (libstasis32v45_store.so), which loads the library for it.
    if(WIN32 AND slot_bytes EQUAL 8)
      set(jump "jmp *stasis_import_slots+${offset}(%rip)")
    elseif(WIN32)
      set(jump "jmp *_stasis_import_slots+${offset}")
    elseif(slot_bytes EQUAL 8)
      # R11 is a scratch register that carries no argument.
      set(jump "movq stasis_import_slots@GOTPCREL(%rip), %r11\\njmp *${offset}(%r11)")
    else()
      # Position-independent 32-bit ELF: the GOT base, then the table's address from it. ECX is
      # free in both conventions, which pass every argument on the stack.
      set(jump "call 1f\\n1: popl %ecx\\naddl $_GLOBAL_OFFSET_TABLE_+(.-1b), %ecx\\nmovl stasis_import_slots@GOT(%ecx), %ecx\\njmp *${offset}(%ecx)")
    endif()
    if(WIN32)
      string(APPEND thunks "asm(\".text\\n.p2align 4\\n.globl ${symbol}\\n${symbol}:\\n${jump}\\n\");\n")
    else()
      set(declare ".globl ${symbol}\\n.hidden ${symbol}\\n.type ${symbol}, @function\\n")
      string(APPEND thunks "asm(\".pushsection .text\\n.p2align 4\\n${declare}${symbol}:\\n${jump}\\n.popsection\");\n")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(text "// Generated from ${def_file} by stasis_write_import_table; do not edit.
#include \"refhost/imports.h\"

namespace refhost {

const ImportedEntry kStasisImports[] = {
${table}};
const std::size_t kStasisImportCount = ${count};

}  // namespace refhost

extern \"C\" {
void *stasis_import_slots[${count}] = {};
}
")
  set(thunk_text "// Generated from ${def_file} by stasis_write_import_table; do not edit.
// One thunk per exported entry, each a jump through its slot of stasis_import_slots.
${thunks}")
  stasis_write_if_changed("${output}" "${text}")
  stasis_write_if_changed("${thunk_output}" "${thunk_text}")
  stasis_write_if_changed("${list_output}" "// Generated from ${def_file} by stasis_write_import_table; do not edit.
// X(name) for every exported entry, in the order of the export list.
#pragma once
#define STASIS_EACH_EXPORT(X)${each}
")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${def_file}")
endfunction()
