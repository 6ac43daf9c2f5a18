// DllEntryPoint: exported under its ordinal on every target, and the DLL's entry point on Windows.
// Loading and unloading bind nothing (the host binds with "vo"); the entry reports success for
// every reason.

#include "stasis32v45.h"

#if defined(_WIN32)
#include <windows.h>

// The runtime's own DLL start-up: it sets up the C and C++ runtimes that are linked into the DLL
// and then calls DllMain. Running it from our entry point keeps the runtime usable.
extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE module, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

extern "C" int32_t STASIS_STDCALL DllEntryPoint(uintptr_t module, uint32_t reason,
                                                void *reserved) {
#if defined(_WIN32)
    DllMainCRTStartup(reinterpret_cast<HINSTANCE>(module), reason, reserved);
#else
    (void)module;
    (void)reason;
    (void)reserved;
#endif
    return 1;
}
