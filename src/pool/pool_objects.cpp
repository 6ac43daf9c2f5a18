/*
 * Resolves and checks the host objects of a pool call: the classes that the descriptor or the
 * host's well-known table names, and the Fsbuf, Fzbuf and user number behind a database object.
 * Before reading a slot or a record, each lookup checks that the object is a pointer object with
 * enough slots or a byte object that is large enough. On failure it answers 0 or an invalid
 * DatabaseRecords. checkSearchArguments strings these checks together in the order array, po,
 * database.
 */
#include "pool/pool_objects.h"

#include "host/binding.h"

namespace stasis::pool {

namespace {

// A byte offset into the well-known table's body; arrayClass asks for 360 / 4 + 1 = 91 slots, so
// that the word at this offset lies within the body.
constexpr std::uint32_t kWellKnownArrayEntryOffset = 360;
constexpr std::uint32_t kClassEntrySlot = 2;
constexpr std::uint32_t kDescriptorSlots = 4;
// Reaching the user number slot, 12, also covers the holder slots 2 and 3.
constexpr std::uint32_t kDatabaseSlots = kUserNumberSlot;

// The record that a holder object keeps in its second slot.
HostWord heldRecord(HostWord holder) {
    if (!hasSlots(holder, 2)) return 0;
    const HostWord held = host::slot(holder, 2);
    // A tagged integer or a pointer object in the slot yields 0, which databaseRecords treats as a
    // database of the wrong shape.
    return isObject(held) && host::isByteObject(held) ? held : 0;
}

}  // namespace

HostWord describedClass(HostWord descriptor, std::uint32_t descriptorSlot) {
    if (!hasSlots(descriptor, kDescriptorSlots)) return 0;
    const HostWord entry = host::slot(descriptor, descriptorSlot);
    if (!hasSlots(entry, kClassEntrySlot)) return 0;
    return host::slot(entry, kClassEntrySlot);
}

HostWord arrayClass() {
    const HostWord wellKnown = host::wellKnown();
    if (!hasSlots(wellKnown, kWellKnownArrayEntryOffset / 4 + 1)) return 0;
    const HostWord entry = host::loadWord(host::body(wellKnown) + kWellKnownArrayEntryOffset);
    if (!hasSlots(entry, kClassEntrySlot)) return 0;
    return host::slot(entry, kClassEntrySlot);
}

bool holdsPoRecord(HostWord w) {
    return isObject(w) && host::isByteObject(w) && host::objectSize(w) >= sizeof(StasisPoRecord);
}

bool isPoRecord(HostWord w, HostWord poClass) { return isOfClass(w, poClass) && holdsPoRecord(w); }

bool isArray(HostWord w, std::uint32_t slots) { return isOfClass(w, arrayClass()) && hasSlots(w, slots); }

DatabaseRecords databaseRecords(HostWord database) {
    DatabaseRecords records;
    if (!hasSlots(database, kDatabaseSlots)) return records;
    const HostWord fsbuf = heldRecord(host::slot(database, kFsbufHolderSlot));
    const HostWord fzbuf = heldRecord(host::slot(database, kFzbufHolderSlot));
    if (fsbuf == 0 || fzbuf == 0) return records;
    // A record smaller than the Fsbuf head or an Fzbuf would let later field reads run past the
    // host object's body.
    if (host::objectSize(fsbuf) < STASIS_FSBUF_HEAD_SIZE || host::objectSize(fzbuf) < sizeof(StasisFzbuf))
        return records;
    records.valid = true;
    records.fsbuf = host::record<StasisFsbuf>(fsbuf);
    records.fzbuf = host::record<StasisFzbuf>(fzbuf);
    // Only the low 8 bits of the untagged value are kept; for example, 300 becomes 44.
    records.userNumber = static_cast<std::uint8_t>(host::untag(host::slot(database, kUserNumberSlot)));
    return records;
}

std::int32_t checkSearchArguments(HostWord descriptor, HostWord po, HostWord database, HostWord array) {
    if (!isArray(array)) return STASIS_E_BAD_ARGUMENT;
    if (!isPoRecord(po, describedClass(descriptor, kPoClassSlot))) return STASIS_E_BAD_ARGUMENT;
    if (!isOfClass(database, describedClass(descriptor, kDatabaseClassSlot))) return STASIS_E_BAD_ARGUMENT;
    if (!databaseRecords(database).valid) return STASIS_E_BAD_ARGUMENT;
    return STASIS_OK;
}

}  // namespace stasis::pool
