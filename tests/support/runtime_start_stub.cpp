// The library's DllEntryPoint runs the C runtime's DLL start-up, DllMainCRTStartup, which only a
// DLL's link brings along. The Windows test programs link the library's objects into an
// executable, whose runtime has started already by the time a test calls DllEntryPoint: this
// stand-in takes the call there and does nothing.
#include <windows.h>

extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE, DWORD, LPVOID) { return TRUE; }
