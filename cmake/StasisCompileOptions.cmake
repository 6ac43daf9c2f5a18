# Compile options shared by the project's own targets (third-party code keeps its own).

add_library(stasis_options INTERFACE)
target_compile_options(stasis_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$" OR CMAKE_SIZEOF_VOID_P EQUAL 4)
  # Win32 callers guarantee only 4-byte stack alignment.
  target_compile_options(stasis_options INTERFACE -mincoming-stack-boundary=2)
endif()

if(NOT WIN32)
  target_compile_definitions(stasis_options INTERFACE _GNU_SOURCE _FILE_OFFSET_BITS=64)
endif()

if(STASIS_SANITIZE)
  set(stasis_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  add_compile_options(${stasis_sanitizer_flags})
  add_link_options(${stasis_sanitizer_flags})
endif()
