// The host objects of a pool call: the descriptor that names the classes, the database object that
// leads to the shared file's Fsbuf and the Fzbuf of pooled values, the po record and the cache.
//
// A class check means: the value is an object (not a tagged integer, not 0) and the class word in
// front of its body is the class named. The pool also checks that an object it is about to index
// is large enough for what it reads from it, so that a host object of the right class but the
// wrong size yields -16 instead of an access beyond its body.
#pragma once

#include <cstdint>

#include "host/host_object.h"
#include "stasis32v45.h"
#include "stasis32v45/pool.h"

namespace stasis::pool {

// Slots of the descriptor, each holding an object whose second slot is a class.
inline constexpr std::uint32_t kDatabaseClassSlot = 2;
inline constexpr std::uint32_t kPoClassSlot = 3;
inline constexpr std::uint32_t kCacheClassSlot = 4;

// Slots of the database object.
inline constexpr std::uint32_t kFsbufHolderSlot = 2;  // an object whose second slot is the Fsbuf
inline constexpr std::uint32_t kFzbufHolderSlot = 3;  // an object whose second slot is the Fzbuf
inline constexpr std::uint32_t kUserNumberSlot = 12;  // tagged integer

// Whether `w` refers to a host object at all.
constexpr bool isObject(HostWord w) { return w != 0 && !host::isSmallInteger(w); }

// Whether `w` is a pointer object with at least `slots` slots.
inline bool hasSlots(HostWord w, std::uint32_t slots) {
    return isObject(w) && !host::isByteObject(w) && host::objectSize(w) >= slots;
}

// The class that the descriptor names in `descriptorSlot`; 0 when the descriptor cannot name one.
HostWord describedClass(HostWord descriptor, std::uint32_t descriptorSlot);

// The host's class of plain arrays (well-known table, byte offset 360); 0 when not bound.
HostWord arrayClass();

inline bool isOfClass(HostWord w, HostWord classWord) {
    return classWord != 0 && isObject(w) && host::classWord(w) == classWord;
}

// The po class check, with the po record's size.
bool isPoRecord(HostWord w, HostWord poClass);
// A byte object large enough for a po record, whatever its class.
bool holdsPoRecord(HostWord w);
// An array-class pointer object with at least `slots` slots.
bool isArray(HostWord w, std::uint32_t slots = 0);

inline StasisPoRecord *poRecord(HostWord po) { return host::record<StasisPoRecord>(po); }

// The records that the database object leads to. `valid` is false when the object does not have
// the shape the pool needs (too few slots, a holder or record that is not an object).
struct DatabaseRecords {
    bool valid = false;
    StasisFsbuf *fsbuf = nullptr;
    StasisFzbuf *fzbuf = nullptr;
    std::uint8_t userNumber = 0;
};
DatabaseRecords databaseRecords(HostWord database);

// The argument checks shared by the search and the update: array, po, database, in that order.
// 0 or -16.
std::int32_t checkSearchArguments(HostWord descriptor, HostWord po, HostWord database, HostWord array);

}  // namespace stasis::pool
