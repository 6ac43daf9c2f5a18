// Iconres's own start-up, in place of a C runtime: a table of exit handlers reserved from the
// process heap on attach and run on detach, and a list of static initialisers run on attach.
// Nothing in the library registers a handler or fills an initialiser slot today; the machinery
// is there so that code added later behaves as it would under a runtime.
#pragma once

#include <cstddef>

namespace iconres {

using ExitHandler = void (*)();
using Initialiser = void (*)();

inline constexpr int exitSlotCount = 32;
inline constexpr int initialiserSlotCount = 65;

// The exit handlers registered so far, in the order of registration.
struct ExitTable {
    ExitHandler *slots;  // exitSlotCount zero-filled slots from the process heap, or null
    int used;
};

// Zero-filled count * size bytes from the process heap; null when the heap refuses or the
// product overflows.
void *heapZeroAlloc(std::size_t count, std::size_t size);
// Resizes a block of the process heap, or allocates a new one when given none; null on refusal,
// leaving the block as it was.
void *heapResize(void *block, std::size_t size);

// Reserves the table's slots unless it has them. A refusal of the heap leaves slots null: the
// library then loads all the same, and registering fails.
void exitTableReserve(ExitTable &table);
// Stores the handler in the next free slot: 0; with every slot used, or no slots, -1 and
// nothing stored.
int exitTableRegister(ExitTable &table, ExitHandler handler);
// Calls the registered handlers, first registered first, then gives the slots back to the heap.
void exitTableRun(ExitTable &table);

// Calls every non-empty slot of the list in order.
void runInitialisers(const Initialiser *list, int count);

// The library's own table, which the entry point reserves and runs.
ExitTable &moduleExitTable();
// Registers a handler in the library's own table (the runtime's atexit): 0 or -1.
int registerExitHandler(ExitHandler handler);

}  // namespace iconres
