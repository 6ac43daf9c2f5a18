#include "maint/block_snapshot.h"

#include "maint/stobs_in_use.h"
#include "table/stoc.h"

namespace stasis::maint {

namespace {

// Positions are packed as variable-length numbers, seven bits a byte, the low bits first.
// A position relative to a reference is zigzag-coded (small differences either way stay small);
// an optional position packs 0 for none and its coded difference plus 1 otherwise.
std::uint64_t zigzag(std::uint32_t value, std::uint32_t reference) {
    const std::int64_t difference = std::int64_t{value} - std::int64_t{reference};
    return difference >= 0 ? std::uint64_t(difference) << 1 : (std::uint64_t(-difference) << 1) - 1;
}

std::uint32_t unzigzag(std::uint64_t code, std::uint32_t reference) {
    const std::int64_t difference = (code & 1) == 0 ? std::int64_t(code >> 1) : -std::int64_t((code + 1) >> 1);
    return static_cast<std::uint32_t>(std::int64_t{reference} + difference);
}

std::uint64_t optional(std::uint32_t value, std::uint32_t reference) {
    return value == 0 ? 0 : zigzag(value, reference) + 1;
}

std::uint32_t unoptional(std::uint64_t code, std::uint32_t reference) {
    return code == 0 ? 0 : unzigzag(code - 1, reference);
}

// Packs the numbers of each block into a buffer that grows as it fills (doubling, so that the
// copies of a growth cost no more than one more pass): one walk over the blocks, not one to count
// and one to pack.
class Packer {
public:
    // The most one block packs into: the flag byte and five numbers of at most 33 bits.
    static constexpr std::size_t kMostPerBlock = 1 + 5 * 5;

    // False when no memory could be had for the block.
    bool pack(const StasisStoc *owner, const StasisStobBlock *block) {
        if (capacity_ - bytes_ < kMostPerBlock && !grow()) return false;
        putByte(block->flags);
        putNumber(zigzag(block->recPos, recPos_));
        putNumber(zigzag(block->valPos, valPos_));
        putNumber(optional(block->valPosNew, block->valPos));
        if (stoc::hasAlternatePair(stoc::headerOf(owner))) {
            const auto *alt = reinterpret_cast<const StasisStobBlockAlt *>(block);
            putNumber(optional(alt->altPos, block->valPos));
            putNumber(optional(alt->altPosNew, block->valPos));
        }
        recPos_ = block->recPos;
        valPos_ = block->valPos;
        return true;
    }
    std::size_t bytes() const { return bytes_; }
    std::uint8_t *release() {
        std::uint8_t *out = out_;
        out_ = nullptr;
        return out;
    }
    Packer() = default;
    Packer(const Packer &) = delete;
    Packer &operator=(const Packer &) = delete;
    ~Packer() { platform::heapFree(out_); }

    // Makes room for more blocks. False when there is no memory for it.
    bool grow() {
        const std::size_t grown = capacity_ == 0 ? std::size_t{1} << 16 : 2 * capacity_;
        auto *bigger = static_cast<std::uint8_t *>(platform::heapReallocate(out_, grown));
        if (bigger == nullptr) return false;
        out_ = bigger;
        capacity_ = grown;
        return true;
    }
private:
    void putByte(std::uint8_t byte) { out_[bytes_++] = byte; }
    void putNumber(std::uint64_t number) {
        for (; number >= 0x80; number >>= 7) putByte(static_cast<std::uint8_t>(number | 0x80));
        putByte(static_cast<std::uint8_t>(number));
    }

    std::uint8_t *out_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t bytes_ = 0;
    std::uint32_t recPos_ = 0;
    std::uint32_t valPos_ = 0;
};

class Unpacker {
public:
    explicit Unpacker(const std::uint8_t *in) : in_(in) {}

    void unpack(const StasisStoc *owner, StasisStobBlock *block) {
        block->flags = *in_++;
        block->recPos = recPos_ = unzigzag(takeNumber(), recPos_);
        block->valPos = valPos_ = unzigzag(takeNumber(), valPos_);
        block->valPosNew = unoptional(takeNumber(), block->valPos);
        if (stoc::hasAlternatePair(stoc::headerOf(owner))) {
            auto *alt = reinterpret_cast<StasisStobBlockAlt *>(block);
            alt->altPos = unoptional(takeNumber(), block->valPos);
            alt->altPosNew = unoptional(takeNumber(), block->valPos);
        }
    }

private:
    std::uint64_t takeNumber() {
        std::uint64_t number = 0;
        for (unsigned shift = 0;; shift += 7) {
            const std::uint8_t byte = *in_++;
            number |= std::uint64_t{byte & 0x7Fu} << shift;
            if ((byte & 0x80) == 0) return number;
        }
    }

    const std::uint8_t *in_;
    std::uint32_t recPos_ = 0;
    std::uint32_t valPos_ = 0;
};

}  // namespace

std::int32_t BlockSnapshot::take(StasisStoc *stoc) {
    Packer packer;
    const std::int32_t packed = forEachStobInUse(stoc, [&packer](StasisStoc *owner, std::int32_t, StasisStobBlock *block) {
        return packer.pack(owner, block) ? 0 : STASIS_E_NO_MEMORY;
    });
    if (packed < 0) return packed;
    // A table with no stob in use packs nothing, and still has a snapshot to put back.
    if (packer.bytes() == 0 && !packer.grow()) return STASIS_E_NO_MEMORY;
    bytes_ = packer.bytes();
    packed_.reset(packer.release());
    stoc_ = stoc;
    return STASIS_OK;
}

void BlockSnapshot::restore() const {
    if (!packed_) return;
    Unpacker unpacker(packed_.get());
    forEachStobInUse(stoc_, [&unpacker](StasisStoc *owner, std::int32_t, StasisStobBlock *block) {
        unpacker.unpack(owner, block);
        return 0;
    });
}

}  // namespace stasis::maint
