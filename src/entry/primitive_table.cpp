#include "entry/primitive_table.h"

#include <array>

#include "entry/fzbuf_primitives.h"
#include "entry/fsbuf_primitives.h"
#include "entry/compress_primitive.h"
#include "entry/save_primitive.h"
#include "entry/blob_primitives.h"
#include "entry/stoc_primitives.h"

namespace stasis::host {

namespace {

// Each operation's adapter untags its operands, calls the operation and forms the result; the
// adapters live beside the operations of each subsystem.
constexpr std::array<Primitive, kLastPrimitive - kFirstPrimitive + 1> kPrimitives = {{
    {257, "StpFsbufPutByte", fsbuf::primitivePutByte},
    {258, "StpFsbufGetByte", fsbuf::primitiveGetByte},
    {259, "StpFsbufPutObject", fsbuf::primitivePutObject},
    {260, "StpFsbufGetObject", fsbuf::primitiveGetObject},
    {261, "StpFsbufThaw", freeze::primitiveThaw},
    {262, "StpFzbufPutByte", freeze::primitivePutByte},
    {263, "StpFzbufPutHuge", freeze::primitivePutHuge},
    {264, "StpFzbufFTCtrl", freeze::primitiveTransaction},
    {265, "StpFzbufFreeze", freeze::primitiveFreeze},
    {266, "StpFl", stoc::primitiveFl},
    {267, "StpStocAtFi", stoc::primitiveAtFi},
    {268, "StpStocAtFiPut", stoc::primitiveAtFiPut},
    {269, "StpStocCacheCtrl", stoc::primitiveCacheCtrl},
    {270, "StpStocSetPosStob", stoc::primitiveSetPosStob},
    {271, "StpStocFreezeValueAtFi", stoc::primitiveFreezeValueAtFi},
    {272, "StpStocFreeze", stoc::primitiveFreeze},
    {273, "StpStocThawNumbers", stoc::primitiveThawNumbers},
    {274, "StpStocThawStobs", stoc::primitiveThawStobs},
    {275, "StpStasisSave", maint::primitiveSave},
    {276, "StpStasisCompress", maint::primitiveCompress},
    {277, "StpFsbufGetUniq", fsbuf::primitiveGetUniq},
    {278, "StpStocAtFiPutBlob", stoc::primitivePutBlob},
    {279, "StpStocAtFiGetBlob", stoc::primitiveGetBlob},
    {280, "StpStocAtFiGetBlobSize", stoc::primitiveGetBlobSize},
    {281, "StpStocAtFiCompareBlob", stoc::primitiveCompareBlob},
    {282, "StpStocAtFiPutNullBlob", stoc::primitivePutNullBlob},
    {283, "StpStocAtFiBlobToMem", stoc::primitiveBlobToMem},
    {284, "StpStocAtFiPutMemBlob", stoc::primitivePutMemBlob},
}};

constexpr bool numberedInOrder() {
    for (std::size_t i = 0; i < kPrimitives.size(); ++i)
        if (kPrimitives[i].number != kFirstPrimitive + i) return false;
    return true;
}
static_assert(numberedInOrder(), "the table is indexed by number - 257");

std::array<PrimitiveOperation, kPrimitives.size()> overrides{};

bool isPrimitive(std::uint32_t number) {
    return number >= kFirstPrimitive && number <= kLastPrimitive;
}

}  // namespace

std::span<const Primitive> primitives() { return kPrimitives; }

PrimitiveOperation operationFor(std::uint32_t number) {
    if (!isPrimitive(number)) return nullptr;
    const std::size_t i = number - kFirstPrimitive;
    return overrides[i] != nullptr ? overrides[i] : kPrimitives[i].run;
}

ScopedPrimitiveOverride::ScopedPrimitiveOverride(std::uint32_t number, PrimitiveOperation operation)
    : number_(number), previous_(isPrimitive(number) ? overrides[number - kFirstPrimitive] : nullptr) {
    if (isPrimitive(number)) overrides[number - kFirstPrimitive] = operation;
}

ScopedPrimitiveOverride::~ScopedPrimitiveOverride() {
    if (isPrimitive(number_)) overrides[number_ - kFirstPrimitive] = previous_;
}

}  // namespace stasis::host
