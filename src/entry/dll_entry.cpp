// DllEntryPoint: exported under its ordinal on every target. Loading and unloading bind nothing
// (the host binds with "vo"), so it reports success for every reason and does nothing else.
//
// On Windows the DLL's entry point (the PE header's AddressOfEntryPoint) is not this function but
// the runtime's DllMainCRTStartup, the MinGW default for a DLL: the C and C++ runtimes are linked
// into the DLL, and their start-up must run before any of our code does (static constructors,
// thread-local storage, the exit-handler list) and their shutdown after it. That start-up then
// calls DllEntryPoint and DllMain for every reason. This function must therefore never call the
// runtime's start-up itself: the start-up calls it back, and the two would recurse until the
// stack ran out.

#include "stasis32v45.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// Called by the runtime's start-up after DllEntryPoint; the library keeps no per-process or
// per-thread state to set up.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

extern "C" int32_t STASIS_STDCALL DllEntryPoint(uintptr_t module, uint32_t reason,
                                                void *reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return 1;
}
