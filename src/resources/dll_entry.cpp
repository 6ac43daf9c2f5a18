// Iconres's entry point. The library holds only resources; the entry runs its small start-up
// and answers TRUE for every reason, so that loading never fails.

#include <windows.h>

#include "startup.h"

namespace iconres {
namespace {

ExitTable exitTable{};

// The static initialisers, in the order they run; an empty slot is skipped. None is used.
constexpr Initialiser initialisers[initialiserSlotCount] = {};

}  // namespace

ExitTable &moduleExitTable() { return exitTable; }

int registerExitHandler(ExitHandler handler) { return exitTableRegister(exitTable, handler); }

}  // namespace iconres

extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        iconres::exitTableReserve(iconres::moduleExitTable());
        iconres::runInitialisers(iconres::initialisers, iconres::initialiserSlotCount);
    } else if (reason == DLL_PROCESS_DETACH) {
        iconres::exitTableRun(iconres::moduleExitTable());
    }
    return TRUE;
}
