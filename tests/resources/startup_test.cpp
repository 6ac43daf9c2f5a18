// Iconres's start-up, driven directly: the exit-handler table (32 slots, 0 or -1 on registering,
// handlers run first to last on detach), the initialiser list with its empty slots, the heap
// routines, and the entry point running the library's own table. The test links the same objects
// the DLL is made of.

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "startup.h"

extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE, DWORD, LPVOID);

namespace {

std::vector<int> calls;

template <int N>
void record() {
    calls.push_back(N);
}

// One distinct handler per slot and one more, so the order of the calls shows.
template <int... N>
constexpr std::array<iconres::ExitHandler, sizeof...(N)> handlersFor(
    std::integer_sequence<int, N...>) {
    return {&record<N>...};
}
constexpr auto handlers = handlersFor(std::make_integer_sequence<int, iconres::exitSlotCount + 1>{});

class Startup : public ::testing::Test {
  protected:
    void SetUp() override { calls.clear(); }
};

TEST_F(Startup, ThirtyTwoHandlersRegisterAndRunFirstToLastTheNextIsRefused) {
    iconres::ExitTable table{};
    iconres::exitTableReserve(table);
    ASSERT_NE(table.slots, nullptr);
    for (int i = 0; i < iconres::exitSlotCount; ++i) {
        EXPECT_EQ(iconres::exitTableRegister(table, handlers[i]), 0) << "slot " << i;
    }
    EXPECT_EQ(iconres::exitTableRegister(table, handlers[iconres::exitSlotCount]), -1);
    EXPECT_EQ(table.used, iconres::exitSlotCount);
    EXPECT_TRUE(calls.empty());

    iconres::exitTableRun(table);
    std::vector<int> expected;
    for (int i = 0; i < iconres::exitSlotCount; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(calls, expected);

    // The table went back to the heap: nothing registers until it is reserved again, and then
    // it starts empty.
    EXPECT_EQ(table.slots, nullptr);
    EXPECT_EQ(iconres::exitTableRegister(table, handlers[0]), -1);
    iconres::exitTableReserve(table);
    EXPECT_EQ(iconres::exitTableRegister(table, handlers[5]), 0);
    calls.clear();
    iconres::exitTableRun(table);
    EXPECT_EQ(calls, std::vector<int>{5});
}

// A table whose reservation the heap refused: registering fails, running does nothing.
TEST_F(Startup, WithoutSlotsNothingRegistersAndDetachRunsNothing) {
    iconres::ExitTable table{};
    EXPECT_EQ(iconres::exitTableRegister(table, handlers[0]), -1);
    iconres::exitTableRun(table);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Startup, ReservingTwiceKeepsTheHandlersRegistered) {
    iconres::ExitTable table{};
    iconres::exitTableReserve(table);
    ASSERT_EQ(iconres::exitTableRegister(table, handlers[1]), 0);
    iconres::exitTableReserve(table);
    iconres::exitTableRun(table);
    EXPECT_EQ(calls, std::vector<int>{1});
}

TEST_F(Startup, InitialisersRunInOrderSkippingEmptySlots) {
    std::array<iconres::Initialiser, iconres::initialiserSlotCount> list{};
    list[0] = handlers[3];
    list[7] = handlers[1];
    list[iconres::initialiserSlotCount - 1] = handlers[2];
    iconres::runInitialisers(list.data(), static_cast<int>(list.size()));
    EXPECT_EQ(calls, (std::vector<int>{3, 1, 2}));

    calls.clear();
    list.fill(nullptr);
    iconres::runInitialisers(list.data(), static_cast<int>(list.size()));
    EXPECT_TRUE(calls.empty());
}

TEST_F(Startup, HeapRoutines) {
    auto *zeroed = static_cast<unsigned char *>(iconres::heapZeroAlloc(100, 3));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(zeroed[i], 0) << i;
    }
    std::memset(zeroed, 0x5A, 300);
    auto *grown = static_cast<unsigned char *>(iconres::heapResize(zeroed, 5000));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[0], 0x5A);
    EXPECT_EQ(grown[299], 0x5A);
    HeapFree(GetProcessHeap(), 0, grown);

    void *fresh = iconres::heapResize(nullptr, 64);
    EXPECT_NE(fresh, nullptr);
    HeapFree(GetProcessHeap(), 0, fresh);

    // count * size beyond the address space is refused, not wrapped round to a small block
    EXPECT_EQ(iconres::heapZeroAlloc(SIZE_MAX / 2 + 2, 2), nullptr);
}

// The entry point's own table: reserved on process attach, run on process detach, untouched by
// the thread reasons; TRUE every time.
TEST_F(Startup, TheEntryPointReservesOnAttachAndRunsOnDetach) {
    ASSERT_EQ(DllEntryPoint(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(iconres::registerExitHandler(handlers[7]), 0);
    EXPECT_EQ(iconres::registerExitHandler(handlers[8]), 0);
    EXPECT_EQ(DllEntryPoint(nullptr, DLL_THREAD_ATTACH, nullptr), TRUE);
    EXPECT_EQ(DllEntryPoint(nullptr, DLL_THREAD_DETACH, nullptr), TRUE);
    EXPECT_TRUE(calls.empty());

    EXPECT_EQ(DllEntryPoint(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(calls, (std::vector<int>{7, 8}));
    EXPECT_EQ(DllEntryPoint(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(calls, (std::vector<int>{7, 8}));
    EXPECT_EQ(iconres::registerExitHandler(handlers[0]), -1);
}

}  // namespace
