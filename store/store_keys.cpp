// stasis::Store: removing entries and walking the keys in use.
//
// The library's table image lists one stob record for every entry in the table's range and
// refuses to freeze a table with an entry not in use, so an entry cannot leave the table. A
// removed entry stays in use and holds the host's removed value (refhost::kRemovedLead), written
// and committed like any put; its stob carries flag W, which the library stores with the record
// and leaves alone, so that reads and walks tell it apart without reading the file.
#include <string>

#include "refhost/database.h"
#include "stasis32v45.h"
#include "api_lock.h"
#include "store_impl.h"

namespace stasis {

using namespace refhost;

namespace {

constexpr std::uint8_t kHoldsValue = STASIS_STOB_V;
constexpr std::uint8_t kRemoved = STASIS_STOB_V | STASIS_STOB_W;

}  // namespace

Status Store::remove(Key key) {
    auto api = lockApi();
    if (!impl_) return Status::error(Status::Code::closed, "the store was moved from");
    return impl_->remove(key);
}

Status Store::keys(const std::function<bool(Key)> &visit) {
    auto api = lockApi();
    if (!impl_) return Status::error(Status::Code::closed, "the store was moved from");
    return impl_->keys(visit);
}

bool Store::Impl::holdsValue(Key key) {
    if (key == 0 || key > size()) return false;
    const StasisStobBlock *block = fi2fb(recordOf<StasisStoc>(database->data().stoc()), static_cast<std::int32_t>(key));
    return (block->flags & kRemoved) == kHoldsValue;
}

bool Store::Impl::isRemoved(Key key) {
    if (key == 0 || key > size()) return false;
    const StasisStobBlock *block = fi2fb(recordOf<StasisStoc>(database->data().stoc()), static_cast<std::int32_t>(key));
    return (block->flags & kRemoved) == kRemoved;
}

Store::Key Store::Impl::lastKeptKey() {
    for (Key key = size(); key > 0; --key)
        if (!isRemoved(key)) return key;
    return 0;
}

Status Store::Impl::remove(Key key) {
    if (Status s = checkWritable(); !s) return s;
    if (key == 0 || key > kMaxEntries)
        return Status::error(Status::Code::badArgument, "key " + std::to_string(key) + " is outside 1.." +
                                                            std::to_string(kMaxEntries));
    if (!holdsValue(key)) return Status::error(Status::Code::notFound, "entry " + std::to_string(key) + " holds no value");
    const auto fi = static_cast<std::int32_t>(key);
    StasisStobBlock *block = fi2fb(recordOf<StasisStoc>(database->data().stoc()), fi);
    // The blob flag goes with the blob (a blob's record names it until the removed value is
    // committed); it is put back when the removed value cannot be written.
    const std::uint8_t blobFlag = block->flags & STASIS_STOB_U;
    block->flags = static_cast<std::uint8_t>(block->flags & ~STASIS_STOB_U);
    if (std::int32_t s = database->storeRemovedIn(database->data(), fi); s != 0) {
        block->flags = static_cast<std::uint8_t>(block->flags | blobFlag);
        return Status::fromLibrary(s, "removing entry " + std::to_string(key));
    }
    // A held table is frozen again by every commit: a removed entry holds none.
    if (database->heldTable(fi) != nullptr) database->releaseTable(fi);
    uncommitted = true;
    return Status::ok();
}

Status Store::Impl::keys(const std::function<bool(Key)> &visit) {
    if (Status s = checkOpen(); !s) return s;
    auto *stoc = recordOf<StasisStoc>(database->data().stoc());
    const Key count = size();
    for (Key key = 1; key <= count; ++key)
        if ((fi2fb(stoc, static_cast<std::int32_t>(key))->flags & kRemoved) == kHoldsValue && !visit(key)) break;
    return Status::ok();
}

}  // namespace stasis
