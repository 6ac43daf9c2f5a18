# 64-bit Windows with MinGW-w64, whose programs and tests run under wine64. Unlike the shipped
# 32-bit build it uses the POSIX thread model: GoogleTest on Windows needs std::mutex, which the
# win32 model lacks; programs link with -static, so winpthread is linked in, not imported.
# Debian's wine64 puts its loader in wine's library folder, not on PATH.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(STASIS_MINGW_TRIPLET x86_64-w64-mingw32)
set(STASIS_MINGW_THREADS posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)

find_program(STASIS_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib/wine64 /opt/wine-stable/bin
             NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_program(STASIS_WINESERVER NAMES wineserver64 wineserver
             PATHS /usr/lib/wine /usr/lib/wine64 /opt/wine-stable/bin
             NO_CMAKE_FIND_ROOT_PATH REQUIRED)
# Wine runs quietly, in a prefix of its own inside the build folder (never the user's ~/.wine),
# without installing Mono or Gecko and without writing desktop menu entries into $HOME, and with
# a server that outlives each program (cmake/wine-run.sh says why).
set(STASIS_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_COMMAND};-E;env;WINEDEBUG=-all;WINEPREFIX=${STASIS_WINEPREFIX}"
    "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d"
    "/bin/sh;${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${STASIS_WINESERVER};${STASIS_WINE64}")
