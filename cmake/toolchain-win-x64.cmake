# 64-bit Windows with MinGW-w64, whose programs and tests run under wine64. Unlike the shipped
# 32-bit build it uses the POSIX thread model: GoogleTest on Windows needs std::mutex, which the
# win32 model lacks; programs link with -static, so winpthread is linked in, not imported.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(STASIS_MINGW_TRIPLET x86_64-w64-mingw32)
set(STASIS_MINGW_THREADS posix)
set(STASIS_WINE_LOADER wine64)
set(STASIS_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
