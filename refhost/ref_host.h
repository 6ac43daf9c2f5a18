// The reference host: the objects a host virtual machine gives the library, and the binding.
//
// A RefHost owns a heap, the special objects nil, true and false, a few classes, and the table of
// well-known objects (the array class object at byte offset 360). While it exists it is the
// process's host: the exported InitUPrimIF fills the library's binding block from it. Its store
// check does nothing unless asked to record: a test that wants to see exactly when the library
// reported a store switches the record on (recordStoreChecks), and every call is kept until it is
// cleared. Left on, the record would grow by one entry for every object stored.
//
// What this host does with results (our choice; a real host decides for itself): a primitive that
// answers the context object has failed, and the reason is in the status record's `code`; an
// answer of nil means the primitive number was not a user primitive (the call did nothing).
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "refhost/heap.h"
#include "stasis32v45.h"

namespace refhost {

struct StoreCheckCall {
    HostWord object;
    HostWord value;
    bool operator==(const StoreCheckCall &) const = default;
};

// Sizes of the records the host allocates for the library.
inline constexpr std::uint32_t kStatusRecordBytes = sizeof(StasisStatusRecord);
inline constexpr std::uint32_t kFsbufHeadBytes = 28;
inline constexpr std::uint32_t kFzbufHeadBytes = 22;
inline constexpr std::uint32_t kTableHeaderBytes = sizeof(StasisTableHeader);
inline constexpr std::uint32_t kWellKnownArrayClassOffset = 360;

// The module handle that the host passes to "vo": its own executable's, which exports
// InitUPrimIF. On POSIX any non-zero handle names the process's global symbol scope, and this is
// 1. On Windows it is the executable's HMODULE, which must fit a host word: the 64-bit test
// programs are linked at a low image base for that (tests/CMakeLists.txt).
HostWord hostModuleHandle();

class RefHost {
public:
    // A host whose heap grows to at most `heapBytes` (HostHeap).
    explicit RefHost(std::size_t heapBytes = HostHeap::kDefaultCapacity);
    ~RefHost();
    RefHost(const RefHost &) = delete;
    RefHost &operator=(const RefHost &) = delete;

    // The host that InitUPrimIF binds, or nullptr.
    static RefHost *current();

    // Binds the library to this host ("vo") and unbinds it ("vc").
    void bind();
    void unbind();
    // What InitUPrimIF writes into the library's binding block.
    void fillBindingBlock(UPrimIF &block) const;
    // Whether the library has called back this host's InitUPrimIF since it was made: false after
    // bind() when the library found no InitUPrimIF, or another copy of the reference host's.
    bool calledBack() const { return calledBack_; }

    HostHeap &heap() { return heap_; }

    HostWord nil() const { return nil_; }
    HostWord trueObject() const { return true_; }
    HostWord falseObject() const { return false_; }
    HostWord wellKnown() const { return wellKnown_; }

    // Class words.
    HostWord byteArrayClass() const { return byteArrayClass_; }
    HostWord arrayClass() const { return arrayClass_; }
    HostWord tableClass() const { return tableClass_; }
    HostWord receiverClass() const { return receiverClass_; }

    // Plain objects.
    HostWord byteObject(std::uint32_t bytes, bool countsExtraByte = false, bool forceLongForm = false);
    HostWord byteObject(std::string_view contents, bool countsExtraByte = false);
    // A pointer object of `slots` slots, each holding nil.
    HostWord pointerObject(HostWord classWord, std::uint32_t slots);
    HostWord array(std::uint32_t slots) { return pointerObject(arrayClass_, slots); }
    // A new class word, for host objects the library tells apart only by class (the pool's).
    HostWord newClass();
    // A zero-filled byte object of class `classWord`.
    HostWord classedByteObject(HostWord classWord, std::uint32_t bytes);

    // Records for the library.
    HostWord statusRecord(std::uint16_t mode = 0);
    // A receiver whose first slot is the status record and second slot the target record.
    HostWord receiver(HostWord status, HostWord target);
    // A table object: a receiver of the table class whose target is a Stoc.
    HostWord tableObject(HostWord status, HostWord stoc);
    // A context object: its second word is the class word of table objects.
    HostWord contextObject();
    // The host's own context object, made once: the one its databases pass with every call. The
    // library keeps the context of its last call, so a context that a database passed must outlive
    // the database.
    HostWord sharedContext() const { return sharedContext_; }
    // An Fsbuf object with `capacity` buffer bytes after the 28-byte head.
    HostWord fsbufObject(std::uint32_t capacity);
    // An Fzbuf object whose first chunk holds `capacity` data bytes after the 22-byte head.
    HostWord fzbufObject(std::uint32_t capacity);

    // Whether the store check records its calls (off until switched on).
    void recordStoreChecks(bool on) { recordingStoreChecks_ = on; }
    bool recordsStoreChecks() const { return recordingStoreChecks_; }
    // Store checks recorded since the last clear.
    const std::vector<StoreCheckCall> &storeChecks() const { return storeChecks_; }
    void clearStoreChecks() { storeChecks_.clear(); }

    // The store-check routine handed to the library (C convention).
    static void STASIS_CDECL storeCheck(HostWord object, HostWord value);

private:
    HostHeap heap_;
    mutable bool calledBack_ = false;
    HostWord metaclass_ = 0;
    HostWord byteArrayClass_ = 0;
    HostWord arrayClass_ = 0;
    HostWord tableClass_ = 0;
    HostWord receiverClass_ = 0;
    HostWord specialClass_ = 0;
    HostWord contextClass_ = 0;
    HostWord nil_ = 0;
    HostWord true_ = 0;
    HostWord false_ = 0;
    HostWord wellKnown_ = 0;
    HostWord sharedContext_ = 0;
    std::vector<StoreCheckCall> storeChecks_;
    bool recordingStoreChecks_ = false;
    RefHost *previous_ = nullptr;
};

// Typed access to a record inside a host object.
template <typename Record>
Record *recordOf(HostWord object) {
    return reinterpret_cast<Record *>(static_cast<std::uintptr_t>(object));
}

std::uint32_t objectSlot(HostWord object, std::uint32_t slot);
void setObjectSlot(HostWord object, std::uint32_t slot, HostWord value);

// Tagged small integers.
constexpr HostWord tagged(std::int32_t n) { return (static_cast<HostWord>(n) << 1) | 1u; }
constexpr std::int32_t untagged(HostWord w) { return static_cast<std::int32_t>(w) >> 1; }

}  // namespace refhost

// The host's binding entry, looked up by the library as "InitUPrimIF" (POSIX, 64-bit Windows)
// or "InitUPrimIF@4" (32-bit Windows). A Windows executable exports only what it marks.
#if defined(_WIN32)
#define REFHOST_EXPORT __declspec(dllexport)
#else
#define REFHOST_EXPORT
#endif
extern "C" REFHOST_EXPORT void STASIS_STDCALL InitUPrimIF(UPrimIF *block);
