/*
 * Implements RefHost, the object model the library binds to, on top of a HostHeap. It holds the
 * classes, nil, true, false, a well-known table, and builders for the objects that callers hand to
 * the library. Constructing a host makes it current and keeps the previous host, which is restored
 * on destruction. The exported InitUPrimIF fills the library's binding block from the current
 * host. storeCheck records stores while recording is on, and objectSlot and setObjectSlot address
 * 32-bit slots counted from 1.
 */
#include "refhost/ref_host.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

namespace refhost {

namespace {
// The newest live host. Constructors push onto it and destructors pop, so hosts must end in the
// reverse order of their making.
RefHost *currentHost = nullptr;
}

RefHost::RefHost(std::size_t heapBytes) : heap_(heapBytes) {
    // Classes are plain pointer objects; the library only compares class words for equality.
    metaclass_ = heap_.allocate(0, ObjectFormat::pointers, 2);
    byteArrayClass_ = newClass();
    arrayClass_ = newClass();
    tableClass_ = newClass();
    receiverClass_ = newClass();
    specialClass_ = newClass();
    contextClass_ = newClass();

    // nil must exist before the first pointerObject call, which fills slots with nil_. The classes
    // above come straight from the heap, so their slots stay zero.
    nil_ = heap_.allocate(specialClass_, ObjectFormat::pointers, 0);
    true_ = heap_.allocate(specialClass_, ObjectFormat::pointers, 0);
    false_ = heap_.allocate(specialClass_, ObjectFormat::pointers, 0);

    // The well-known table: slot at byte offset 360 holds an object whose second word is the
    // array class, the way the host's class table entry describes the class.
    wellKnown_ = pointerObject(arrayClass_, kWellKnownArrayClassOffset / 4 + 8);
    HostWord arrayClassEntry = pointerObject(metaclass_, 2);
    setObjectSlot(arrayClassEntry, 2, arrayClass_);
    // The table has offset/4 + 8 slots, so slot offset/4 + 1 lies inside it: 360 gives slot 91 of
    // 98.
    setObjectSlot(wellKnown_, kWellKnownArrayClassOffset / 4 + 1, arrayClassEntry);
    sharedContext_ = contextObject();

    // The host is registered last, so a throw during construction leaves the current host
    // unchanged.
    previous_ = currentHost;
    currentHost = this;
}

RefHost::~RefHost() { currentHost = previous_; }

RefHost *RefHost::current() { return currentHost; }

HostWord hostModuleHandle() {
#if defined(_WIN32)
    const auto module = reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr));
    // A host word is 32 bits, so a module handle above 4 GiB cannot be passed.
    if (module > 0xFFFFFFFFu) throw std::runtime_error("refhost: the executable lies above 4 GiB");
    return static_cast<HostWord>(module);
#else
    // Outside Windows the handle passed is the constant 1.
    return 1;
#endif
}

void RefHost::bind() { StpStasisMisc("vo", 0, 0, hostModuleHandle(), 0); }
void RefHost::unbind() { StpStasisMisc("vc", 0, 0, 0, 0); }

void RefHost::fillBindingBlock(UPrimIF &block) const {
    // Records that the library asked for the block; the method is const, so the flag is written
    // through a mutable member.
    calledBack_ = true;
    // The library is given storeCheck's address as an integer.
    block.storeCheck = reinterpret_cast<std::uintptr_t>(&RefHost::storeCheck);
    block.nilObj = nil_;
    block.trueObj = true_;
    block.falseObj = false_;
    block.wellKnown = wellKnown_;
}

void STASIS_CDECL RefHost::storeCheck(HostWord object, HostWord value) {
    // Stores are dropped while no host is current or recording is off.
    if (currentHost == nullptr || !currentHost->recordingStoreChecks_) return;
    // Called from inside the library: nothing may be thrown through it. A record that finds no
    // memory loses the call.
    try {
        // The list grows for each store while recording is on.
        currentHost->storeChecks_.push_back({object, value});
    } catch (const std::bad_alloc &) {
    }
}

HostWord RefHost::byteObject(std::uint32_t bytes, bool countsExtraByte, bool forceLongForm) {
    return heap_.allocate(byteArrayClass_, ObjectFormat::bytes, bytes, countsExtraByte,
                          forceLongForm);
}

HostWord RefHost::byteObject(std::string_view contents, bool countsExtraByte) {
    // The heap zero-fills, so with countsExtraByte the counted byte after the contents stays a
    // terminating zero.
    HostWord object = byteObject(static_cast<std::uint32_t>(contents.size()), countsExtraByte);
    std::memcpy(recordOf<char>(object), contents.data(), contents.size());
    return object;
}

// A class's two slots stay zero, not nil.
HostWord RefHost::newClass() { return heap_.allocate(metaclass_, ObjectFormat::pointers, 2); }

HostWord RefHost::classedByteObject(HostWord classWord, std::uint32_t bytes) {
    return heap_.allocate(classWord, ObjectFormat::bytes, bytes);
}

HostWord RefHost::pointerObject(HostWord classWord, std::uint32_t slots) {
    HostWord object = heap_.allocate(classWord, ObjectFormat::pointers, slots);
    // The heap gives zeros, but nil is an object of its own, so every slot from 1 to slots is set
    // to nil_.
    for (std::uint32_t i = 1; i <= slots; ++i) setObjectSlot(object, i, nil_);
    return object;
}

HostWord RefHost::statusRecord(std::uint16_t mode) {
    HostWord status = byteObject(kStatusRecordBytes);
    // Only the mode is set; the rest of the record stays zero.
    recordOf<StasisStatusRecord>(status)->mode = mode;
    return status;
}

HostWord RefHost::receiver(HostWord status, HostWord target) {
    HostWord object = pointerObject(receiverClass_, 2);
    setObjectSlot(object, 1, status);
    setObjectSlot(object, 2, target);
    return object;
}

HostWord RefHost::tableObject(HostWord status, HostWord stoc) {
    HostWord object = pointerObject(tableClass_, 2);
    setObjectSlot(object, 1, status);
    setObjectSlot(object, 2, stoc);
    return object;
}

HostWord RefHost::contextObject() {
    HostWord object = pointerObject(contextClass_, 2);
    // Slot 1 stays nil.
    setObjectSlot(object, 2, tableClass_);
    return object;
}

// The head comes before the buffer space, so the object holds kFsbufHeadBytes + capacity bytes.
HostWord RefHost::fsbufObject(std::uint32_t capacity) { return byteObject(kFsbufHeadBytes + capacity); }

HostWord RefHost::fzbufObject(std::uint32_t capacity) { return byteObject(kFzbufHeadBytes + capacity); }

std::uint32_t objectSlot(HostWord object, std::uint32_t slot) {
    std::uint32_t v;
    // Slot 1 is at byte 0 and slot 3 at byte 8; memcpy reads the word without relying on its
    // alignment.
    std::memcpy(&v, recordOf<std::uint8_t>(object) + 4 * (slot - 1), 4);
    return v;
}

void setObjectSlot(HostWord object, std::uint32_t slot, HostWord value) {
    std::memcpy(recordOf<std::uint8_t>(object) + 4 * (slot - 1), &value, 4);
}

}  // namespace refhost

extern "C" REFHOST_EXPORT void STASIS_STDCALL InitUPrimIF(UPrimIF *block) {
    // With no current host the block is left as the library passed it.
    if (refhost::RefHost *host = refhost::RefHost::current()) host->fillBindingBlock(*block);
}
