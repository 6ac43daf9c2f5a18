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

if(STASIS_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "the fuzz targets need clang (use the `fuzz` preset)")
  endif()
  # Coverage for libFuzzer and the sanitizers in every object; the fuzz targets add the driver.
  set(stasis_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  add_compile_options(${stasis_fuzz_flags})
  # clang cannot see through the Fsbuf dump's formatting helper, whose formats are literals at
  # every call site; gcc, which builds the shipped targets, checks them there.
  target_compile_options(stasis_options INTERFACE -Wno-format-security)
  add_link_options(-fsanitize=address,undefined)
endif()
