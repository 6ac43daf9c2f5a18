# 32-bit Windows host programs that load the shipped stasis32v45.dll: the reference host and the
# suites that go through the DLL. They use the POSIX thread model, which GoogleTest needs
# (std::mutex); the DLL they load is built with the win32 model by toolchain-win-x86.cmake, and
# the two meet only at the DLL's exported C entries. Programs link with -static, so winpthread is
# linked in, not imported.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(STASIS_MINGW_TRIPLET i686-w64-mingw32)
set(STASIS_MINGW_THREADS posix)
set(STASIS_WINE_LOADER wine)
set(STASIS_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
