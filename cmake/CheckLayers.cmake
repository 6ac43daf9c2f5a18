# Fails when a source file of src/ includes a header from a layer above its own.
#   cmake -DSOURCE_DIR=<repository root> -P cmake/CheckLayers.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckLayers: pass -DSOURCE_DIR=<repository root>")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/StasisLayers.cmake)
stasis_read_layers(${SOURCE_DIR}/src/layers.txt)

set(arrows_up 0)
set(checked 0)
foreach(folder IN LISTS STASIS_LAYER_FOLDERS)
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/src/${folder})
    message(SEND_ERROR "layers.txt names src/${folder}, which does not exist")
    continue()
  endif()
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}/src
       ${SOURCE_DIR}/src/${folder}/*.h ${SOURCE_DIR}/src/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    math(EXPR checked "${checked} + 1")
    file(STRINGS ${SOURCE_DIR}/src/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" header "${line}")
      if(NOT header MATCHES "^([^/]+)/")
        continue()
      endif()
      set(target_folder ${CMAKE_MATCH_1})
      if(NOT DEFINED STASIS_LAYER_OF_${target_folder})
        continue()  # the public headers, include/, sit below every layer
      endif()
      if(STASIS_LAYER_OF_${target_folder} GREATER STASIS_LAYER_OF_${folder})
        message(SEND_ERROR "src/${source} includes ${header}: ${target_folder} is a layer above ${folder}")
        math(EXPR arrows_up "${arrows_up} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

# Every folder of src/ that holds code must have its place in the order, except the export
# definitions and resources/, the separate Iconres library.
file(GLOB entries RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${SOURCE_DIR}/src/${entry} AND NOT entry MATCHES "^(exports|resources)$"
     AND NOT DEFINED STASIS_LAYER_OF_${entry})
    message(SEND_ERROR "src/${entry} has no place in src/layers.txt")
  endif()
endforeach()

message(STATUS "layer check: ${checked} files, ${arrows_up} includes run back up")
