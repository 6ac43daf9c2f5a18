// The start-up's table and heap routines. They run inside DllEntryPoint, under the loader lock,
// so they call nothing but the process heap.

#include "startup.h"

#include <windows.h>

namespace iconres {

// Process-heap allocation and the start-up tables: an ExitTable must be reserved before handlers
// register, and running it calls them in order, then frees and nulls its slots.
void *heapZeroAlloc(std::size_t count, std::size_t size) {
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        return nullptr;
    }
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
}

void *heapResize(void *block, std::size_t size) {
    if (block == nullptr) {
        // HeapReAlloc needs an existing block, so a null one is allocated afresh.
        return HeapAlloc(GetProcessHeap(), 0, size);
    }
    return HeapReAlloc(GetProcessHeap(), 0, block, size);
}

void exitTableReserve(ExitTable &table) {
    // A table that already has slots keeps them and the handlers in them.
    if (table.slots == nullptr) {
        table.slots = static_cast<ExitHandler *>(heapZeroAlloc(exitSlotCount, sizeof(ExitHandler)));
        table.used = 0;
    }
}

int exitTableRegister(ExitTable &table, ExitHandler handler) {
    if (table.slots == nullptr || table.used >= exitSlotCount) {
        return -1;
    }
    table.slots[table.used++] = handler;
    return 0;
}

void exitTableRun(ExitTable &table) {
    if (table.slots == nullptr) {
        return;
    }
    for (int i = 0; i < table.used; ++i) {
        table.slots[i]();
    }
    HeapFree(GetProcessHeap(), 0, table.slots);
    // With slots null, a second run returns at once and registering fails until the table is
    // reserved again.
    table.slots = nullptr;
    table.used = 0;
}

void runInitialisers(const Initialiser *list, int count) {
    for (int i = 0; i < count; ++i) {
        // Empty slots are skipped, so a list may have gaps.
        if (list[i] != nullptr) {
            list[i]();
        }
    }
}

}  // namespace iconres
