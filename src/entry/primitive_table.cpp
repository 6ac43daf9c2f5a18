/*
 * Maps primitive numbers to their adapters through a constexpr table kept in number order, a
 * compile-time check of that order, and a module-wide override array of the same length.
 * operationFor prefers an override and falls back to the table's operation.
 * ScopedPrimitiveOverride installs one override for its lifetime and puts back the one it found.
 */
#include "entry/primitive_table.h"

#include <array>

#include "entry/primitive_adapters.h"


namespace stasis::host {

namespace {

// Each operation's adapter untags its operands, calls the operation and forms the result; the
// adapters live beside the operations of each subsystem.
constexpr std::array<Primitive, kLastPrimitive - kFirstPrimitive + 1> kPrimitives = {{
    {STASIS_PRIM_FSBUF_PUT_BYTE, "StpFsbufPutByte", fsbuf::primitivePutByte},
    {STASIS_PRIM_FSBUF_GET_BYTE, "StpFsbufGetByte", fsbuf::primitiveGetByte},
    {STASIS_PRIM_FSBUF_PUT_OBJECT, "StpFsbufPutObject", fsbuf::primitivePutObject},
    {STASIS_PRIM_FSBUF_GET_OBJECT, "StpFsbufGetObject", fsbuf::primitiveGetObject},
    {STASIS_PRIM_FSBUF_THAW, "StpFsbufThaw", freeze::primitiveThaw},
    {STASIS_PRIM_FZBUF_PUT_BYTE, "StpFzbufPutByte", freeze::primitivePutByte},
    {STASIS_PRIM_FZBUF_PUT_HUGE, "StpFzbufPutHuge", freeze::primitivePutHuge},
    {STASIS_PRIM_FZBUF_FT_CTRL, "StpFzbufFTCtrl", freeze::primitiveTransaction},
    {STASIS_PRIM_FZBUF_FREEZE, "StpFzbufFreeze", freeze::primitiveFreeze},
    {STASIS_PRIM_FL, "StpFl", stoc::primitiveFl},
    {STASIS_PRIM_STOC_AT_FI, "StpStocAtFi", stoc::primitiveAtFi},
    {STASIS_PRIM_STOC_AT_FI_PUT, "StpStocAtFiPut", stoc::primitiveAtFiPut},
    {STASIS_PRIM_STOC_CACHE_CTRL, "StpStocCacheCtrl", stoc::primitiveCacheCtrl},
    {STASIS_PRIM_STOC_SET_POS_STOB, "StpStocSetPosStob", stoc::primitiveSetPosStob},
    {STASIS_PRIM_STOC_FREEZE_VALUE_AT_FI, "StpStocFreezeValueAtFi", stoc::primitiveFreezeValueAtFi},
    {STASIS_PRIM_STOC_FREEZE, "StpStocFreeze", stoc::primitiveFreeze},
    {STASIS_PRIM_STOC_THAW_NUMBERS, "StpStocThawNumbers", stoc::primitiveThawNumbers},
    {STASIS_PRIM_STOC_THAW_STOBS, "StpStocThawStobs", stoc::primitiveThawStobs},
    {STASIS_PRIM_SAVE, "StpStasisSave", maint::primitiveSave},
    {STASIS_PRIM_COMPRESS, "StpStasisCompress", maint::primitiveCompress},
    {STASIS_PRIM_FSBUF_GET_UNIQ, "StpFsbufGetUniq", fsbuf::primitiveGetUniq},
    {STASIS_PRIM_STOC_AT_FI_PUT_BLOB, "StpStocAtFiPutBlob", stoc::primitivePutBlob},
    {STASIS_PRIM_STOC_AT_FI_GET_BLOB, "StpStocAtFiGetBlob", stoc::primitiveGetBlob},
    {STASIS_PRIM_STOC_AT_FI_GET_BLOB_SIZE, "StpStocAtFiGetBlobSize", stoc::primitiveGetBlobSize},
    {STASIS_PRIM_STOC_AT_FI_COMPARE_BLOB, "StpStocAtFiCompareBlob", stoc::primitiveCompareBlob},
    {STASIS_PRIM_STOC_AT_FI_PUT_NULL_BLOB, "StpStocAtFiPutNullBlob", stoc::primitivePutNullBlob},
    {STASIS_PRIM_STOC_AT_FI_BLOB_TO_MEM, "StpStocAtFiBlobToMem", stoc::primitiveBlobToMem},
    {STASIS_PRIM_STOC_AT_FI_PUT_MEM_BLOB, "StpStocAtFiPutMemBlob", stoc::primitivePutMemBlob},
}};

// Row i is primitive STASIS_PRIM_FIRST + i, and every primitive of the public list has its row: a
// row out of place fails here, and so does a missing one, since it leaves a zeroed row at the end.
constexpr bool numberedInOrder() {
    // Row 0 must carry 257 and row 21 must carry 278; a zeroed row carries 0 and fails.
    for (std::size_t i = 0; i < kPrimitives.size(); ++i)
        if (kPrimitives[i].number != kFirstPrimitive + i) return false;
    return true;
}
static_assert(numberedInOrder(), "one row per primitive of StasisPrimitive, indexed by number - 257");

// Zero-initialized, so every primitive starts with no override; indexed like kPrimitives, by
// number minus kFirstPrimitive.
std::array<PrimitiveOperation, kPrimitives.size()> overrides{};

// Inclusive at both ends; 0, which the glue uses for an untagged number, falls outside.
bool isPrimitive(std::uint32_t number) {
    return number >= kFirstPrimitive && number <= kLastPrimitive;
}

}  // namespace

std::span<const Primitive> primitives() { return kPrimitives; }

PrimitiveOperation operationFor(std::uint32_t number) {
    if (!isPrimitive(number)) return nullptr;
    // In range, so i runs from 0 to the table size minus one; 280 gives 23.
    const std::size_t i = number - kFirstPrimitive;
    // When neither an override nor the row's run is set, the result is nullptr and the glue
    // answers the receiver.
    return overrides[i] != nullptr ? overrides[i] : kPrimitives[i].run;
}

// previous_ is read before the slot is overwritten; a number out of range records nullptr and
// changes nothing.
ScopedPrimitiveOverride::ScopedPrimitiveOverride(std::uint32_t number, PrimitiveOperation operation)
    : number_(number), previous_(isPrimitive(number) ? overrides[number - kFirstPrimitive] : nullptr) {
    // Passing nullptr clears an existing override, so the table's operation runs again while this
    // object lives.
    if (isPrimitive(number)) overrides[number - kFirstPrimitive] = operation;
}

ScopedPrimitiveOverride::~ScopedPrimitiveOverride() {
    // Puts back what was there at construction, so two overrides of one number must end in reverse
    // order of creation, or the earlier one's restore revives a stale operation.
    if (isPrimitive(number_)) overrides[number_ - kFirstPrimitive] = previous_;
}

}  // namespace stasis::host
