// The reference host's heap as it grows and shrinks: freed places are joined and reused by any
// object that fits, the end moves back over a freed place, a heap with a limit answers 0 (or
// throws HeapExhausted) when it cannot grow and goes on serving afterwards, and the store-check
// record stays empty unless a test switches it on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "refhost/ref_host.h"

namespace {

using refhost::HeapExhausted;
using refhost::HostHeap;
using refhost::ObjectFormat;
using refhost::recordOf;
using refhost::RefHost;

HostWord bytesObject(HostHeap &heap, std::uint32_t size) { return heap.allocate(0, ObjectFormat::bytes, size); }

TEST(HostHeapGrowth, NeighbouringFreedPlacesJoinAndServeALargerObject) {
    HostHeap heap(std::size_t{16} << 20);
    const HostWord a = bytesObject(heap, 200);
    const HostWord b = bytesObject(heap, 200);
    bytesObject(heap, 8);  // keeps a and b away from the end
    const std::size_t spanned = heap.bytesSpanned();
    heap.release(a);
    heap.release(b);
    EXPECT_EQ(heap.freePlaces(), 1u) << "a and b lie side by side: one place";
    // Larger than either, no larger than both with their headers: it takes the joined place.
    const HostWord joined = bytesObject(heap, 240);
    EXPECT_EQ(joined, a);
    EXPECT_EQ(heap.bytesSpanned(), spanned) << "nothing taken from the end";
    EXPECT_EQ(recordOf<std::uint8_t>(joined)[239], 0) << "zero-filled, though b's header lay there";
}

TEST(HostHeapGrowth, TheEndMovesBackOverAFreedPlaceAndLargePlacesGoBack) {
    HostHeap heap(std::size_t{64} << 20);
    const HostWord first = bytesObject(heap, 16);
    const std::size_t inUse = heap.bytesInUse();
    const std::size_t spanned = heap.bytesSpanned();
    const HostWord big = bytesObject(heap, 8u << 20);
    std::memset(recordOf<std::uint8_t>(big), 0xAB, 8u << 20);
    EXPECT_GE(heap.bytesCommitted(), std::size_t{8} << 20);
    heap.release(big);
    EXPECT_EQ(heap.bytesInUse(), inUse);
    EXPECT_EQ(heap.bytesSpanned(), spanned);
    EXPECT_LE(heap.bytesCommitted(), std::size_t{3} << 20) << "the pages past the end went back";
    EXPECT_EQ(heap.freePlaces(), 0u);
    // A large place inside the heap gives its pages back and is served again, zero-filled.
    const HostWord inside = bytesObject(heap, 1u << 20);
    std::memset(recordOf<std::uint8_t>(inside), 0xCD, 1u << 20);
    bytesObject(heap, 8);
    heap.release(inside);
    const HostWord again = bytesObject(heap, 1u << 20);
    EXPECT_EQ(again, inside);
    const auto *body = recordOf<std::uint8_t>(again);
    EXPECT_EQ(body[0], 0);
    EXPECT_EQ(body[(1u << 20) - 1], 0);
    EXPECT_EQ(recordOf<std::uint8_t>(first)[0], 0) << "the objects around it kept their place";
}

TEST(HostHeapGrowth, ReplacingObjectsOfOneSizeKeepsTheHeapAsItWas) {
    HostHeap heap(std::size_t{16} << 20);
    std::vector<HostWord> live;
    for (int i = 0; i < 100; ++i) live.push_back(bytesObject(heap, 100 + static_cast<std::uint32_t>(i % 7)));
    bytesObject(heap, 8);
    const std::size_t inUse = heap.bytesInUse();
    // Each replacement is made before the object it replaces goes, and the sizes differ by
    // entry, so the places move about a little; the heap spans no more in the later rounds than in
    // the earlier ones.
    const auto replaceAll = [&] {
        for (int i = 0; i < 100; ++i) {
            const HostWord replacement = bytesObject(heap, 100 + static_cast<std::uint32_t>(i % 7));
            heap.release(live[static_cast<std::size_t>(i)]);
            live[static_cast<std::size_t>(i)] = replacement;
        }
    };
    std::size_t earlier = 0, later = 0;
    for (int round = 1; round <= 400; ++round) {
        replaceAll();
        std::size_t &most = round <= 200 ? earlier : later;
        most = std::max(most, heap.bytesSpanned());
    }
    EXPECT_EQ(heap.bytesInUse(), inUse);
    EXPECT_LE(later, earlier);
}

TEST(HostHeapGrowth, AHeapAtItsLimitAnswersZeroAndServesAgainOnceSomethingIsFreed) {
    constexpr std::size_t kLimit = std::size_t{1} << 20;
    HostHeap heap(kLimit);
    EXPECT_EQ(heap.capacity(), kLimit);
    EXPECT_EQ(heap.tryAllocate(0, ObjectFormat::bytes, 2u << 20), 0u) << "larger than the whole heap";
    EXPECT_THROW(heap.allocate(0, ObjectFormat::bytes, 2u << 20), HeapExhausted);
    std::vector<HostWord> filled;
    for (HostWord o; (o = heap.tryAllocate(0, ObjectFormat::pointers, 1000)) != 0;) filled.push_back(o);
    ASSERT_FALSE(filled.empty());
    EXPECT_LE(heap.bytesSpanned(), kLimit);
    EXPECT_THROW(heap.allocate(0, ObjectFormat::pointers, 1000), HeapExhausted);
    // The heap carries on: a freed place serves the next object, which works like any other.
    heap.release(filled[filled.size() / 2]);
    const HostWord again = heap.allocate(0, ObjectFormat::pointers, 1000);
    EXPECT_EQ(again, filled[filled.size() / 2]);
    refhost::setObjectSlot(again, 1000, 0x12345678u);
    EXPECT_EQ(refhost::objectSlot(again, 1000), 0x12345678u);
    EXPECT_EQ(heap.tryAllocate(0, ObjectFormat::pointers, 1000), 0u);
}

// The default heap asks for as much as the address space allows: hundreds of MiB even in a 32-bit
// process, of which only what is used is committed.
TEST(HostHeapGrowth, TheDefaultHeapHasRoomForHundredsOfMegabytesBelow4GiB) {
    HostHeap heap;
    EXPECT_GE(heap.capacity(), std::size_t{128} << 20);
    EXPECT_LT(heap.bytesCommitted(), std::size_t{2} << 20);
    const HostWord big = bytesObject(heap, 100u << 20);
    EXPECT_LT(std::uint64_t{big} + (100u << 20), std::uint64_t{1} << 32);
    heap.release(big);
}

TEST(StoreCheckRecord, EmptyUnlessSwitchedOn) {
    RefHost host;
    EXPECT_FALSE(host.recordsStoreChecks());
    const HostWord page = host.array(4);
    const HostWord value = host.byteObject(4);
    RefHost::storeCheck(page, value);
    EXPECT_TRUE(host.storeChecks().empty());
    host.recordStoreChecks(true);
    RefHost::storeCheck(page, value);
    ASSERT_EQ(host.storeChecks().size(), 1u);
    EXPECT_EQ(host.storeChecks()[0], (refhost::StoreCheckCall{page, value}));
    host.recordStoreChecks(false);
    RefHost::storeCheck(page, value);
    EXPECT_EQ(host.storeChecks().size(), 1u);
}

}  // namespace
