# The MinGW-w64 cross toolchain shared by the Windows presets. The including toolchain file sets
# STASIS_MINGW_TRIPLET (i686-w64-mingw32, x86_64-w64-mingw32), STASIS_MINGW_THREADS (win32 or
# posix: the suffix of Debian's compiler names) and CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${STASIS_MINGW_TRIPLET}-gcc-${STASIS_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${STASIS_MINGW_TRIPLET}-g++-${STASIS_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${STASIS_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${STASIS_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(STASIS_OBJDUMP ${STASIS_MINGW_TRIPLET}-objdump)

# The programs run under wine: wine64 for x86-64, the 32-bit wine (Debian's wine32:i386) in a
# 32-bit prefix for i686. Debian puts both loaders in wine's library folder, not on PATH.
find_program(STASIS_WINE NAMES ${STASIS_WINE_LOADER} PATHS /usr/lib/wine /usr/lib/wine64 /opt/wine-stable/bin
             NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
find_program(STASIS_WINESERVER NAMES wineserver wineserver64 wineserver32
             PATHS /usr/lib/wine /usr/lib/wine64 /opt/wine-stable/bin
             NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(STASIS_WINE AND STASIS_WINESERVER)
  # Wine runs quietly, in a prefix of its own inside the build folder (never the user's ~/.wine),
  # without installing Mono or Gecko and without writing desktop menu entries into $HOME, and with
  # a server that outlives each program (cmake/wine-run.sh says why).
  set(STASIS_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${CMAKE_COMMAND};-E;env;WINEDEBUG=-all;WINEPREFIX=${STASIS_WINEPREFIX};WINEARCH=${STASIS_WINE_ARCH}"
      "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d"
      "/bin/sh;${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${STASIS_WINESERVER};${STASIS_WINE}")
else()
  message(WARNING "no ${STASIS_WINE_LOADER} found: the Windows programs are built but not run "
                  "(scripts/setup.sh installs wine)")
endif()
