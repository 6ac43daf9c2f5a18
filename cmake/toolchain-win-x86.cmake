# The shipped 32-bit Windows DLLs, built with MinGW-w64's win32 thread model so that nothing
# links winpthread. The suites drive the DLL under 32-bit wine in a 32-bit prefix.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(STASIS_MINGW_TRIPLET i686-w64-mingw32)
set(STASIS_MINGW_THREADS win32)
set(STASIS_WINE_LOADER wine)
set(STASIS_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
