#include "refhost/table_builder.h"

#include <algorithm>
#include <new>
#include <vector>
#include <stdexcept>

namespace refhost {

TableBuilder::TableBuilder(RefHost &host, std::uint16_t pageSize, std::uint16_t blockStride,
                           TableParts parts, ValuePages valuePages)
    : host_(host), parts_(parts), pageSize_(pageSize), blockStride_(blockStride) {
    if (pageSize == 0 || (pageSize & (pageSize - 1)) != 0 || pageSize > 32768)
        throw std::invalid_argument("page size must be a power of two up to 32768");
    if (blockStride != 16 && blockStride != 24)
        throw std::invalid_argument("block stride must be 16 or 24");

    header_ = host_.byteObject(kTableHeaderBytes);
    StpStasisMisc("gi", header_, 0, pageSize, blockStride);

    growDirectory(1);
    setObjectSlot(stoc_, STASIS_STOC_STATUS + 1, parts.status);
    setObjectSlot(stoc_, STASIS_STOC_HEADER + 1, header_);
    setObjectSlot(stoc_, STASIS_STOC_FSBUF + 1, parts.fsbuf);
    setObjectSlot(stoc_, STASIS_STOC_FZBUF + 1, parts.fzbuf);
    tableObject_ = host_.tableObject(parts.status, stoc_);
    if (valuePages == ValuePages::shared) sharedValuePage_ = host_.array(pageSize_);
    providePagesFor(0);
    providePagesFor(-1);
}

TableBuilder TableBuilder::nested(std::uint16_t pageSize, std::uint16_t blockStride, ValuePages valuePages) const {
    return TableBuilder(host_, pageSize, blockStride, parts_, valuePages);
}

HostWord TableBuilder::put(std::int32_t fi, HostWord value, HostWord context) const {
    return StpPrim1Glue(tableObject_, context, 0, 0, tagged(fi), value, tagged(STASIS_PRIM_STOC_AT_FI_PUT));
}

// Replaces the Stoc by a larger one with the same words; missing directory words hold nil.
void TableBuilder::growDirectory(std::uint32_t pages) {
    if (pages <= directoryPages_) return;
    replaceDirectory(host_.pointerObject(host_.arrayClass(), STASIS_STOC_PAGES + 4 * pages), pages);
}

void TableBuilder::replaceDirectory(HostWord stoc, std::uint32_t pages) {
    if (stoc_ != 0) {
        const std::uint32_t words = STASIS_STOC_PAGES + 4 * std::min(pages, directoryPages_);
        for (std::uint32_t slot = 1; slot <= words; ++slot) setObjectSlot(stoc, slot, objectSlot(stoc_, slot));
        // The library keeps no Stoc between calls: the one replaced goes back to the heap.
        host_.heap().release(stoc_);
    }
    stoc_ = stoc;
    directoryPages_ = pages;
    if (tableObject_ != 0) setObjectSlot(tableObject_, 2, stoc_);
}

void TableBuilder::releaseObjects() {
    HostHeap &heap = host_.heap();
    for (std::uint32_t word = STASIS_STOC_PAGES; word < STASIS_STOC_PAGES + 4 * directoryPages_; ++word)
        if (const HostWord page = stocWord(word); page != host_.nil() && page != sharedValuePage_) heap.release(page);
    if (sharedValuePage_ != 0) heap.release(sharedValuePage_);
    sharedValuePage_ = 0;
    heap.release(tableObject_);
    heap.release(stoc_);
    heap.release(header_);
    tableObject_ = stoc_ = header_ = 0;
    directoryPages_ = 0;
}

void TableBuilder::providePagesFor(std::int32_t fi) {
    providePages(fi, PageKind::blocks);
    providePages(fi, PageKind::values);
}

std::uint32_t TableBuilder::directoryWord(std::int32_t fi, PageKind kind) const {
    const bool negative = fi < 0;
    const std::uint32_t magnitude =
        negative ? static_cast<std::uint32_t>(-(static_cast<std::int64_t>(fi) + 1))
                 : static_cast<std::uint32_t>(fi);
    const std::uint32_t blockWord = STASIS_STOC_PAGES + 4 * (magnitude / pageSize_) + (negative ? 1 : 0);
    return kind == PageKind::blocks ? blockWord : blockWord + 2;
}

std::uint32_t TableBuilder::providePages(std::int32_t fi, PageKind kind) {
    const std::uint32_t page = (directoryWord(fi, kind) - STASIS_STOC_PAGES) / 4;
    if (page >= directoryPages_) {
        std::uint32_t pages = directoryPages_;
        while (pages <= page) pages *= 2;
        growDirectory(pages);
    }
    const std::uint32_t word = directoryWord(fi, kind);
    if (stocWord(word) != host_.nil()) return 0;
    if (kind == PageKind::values && sharedValuePage_ != 0) {
        setObjectSlot(stoc_, word + 1, sharedValuePage_);
        return 0;
    }
    const HostWord pageObject = kind == PageKind::blocks
                                    ? host_.byteObject(std::uint32_t{pageSize_} * blockStride_)
                                    : host_.array(pageSize_);
    setObjectSlot(stoc_, word + 1, pageObject);
    return word;
}

void TableBuilder::ownValuePageFor(std::int32_t fi) {
    providePages(fi, PageKind::values);
    const std::uint32_t word = directoryWord(fi, PageKind::values);
    if (sharedValuePage_ == 0 || stocWord(word) != sharedValuePage_) return;
    setObjectSlot(stoc_, word + 1, host_.array(pageSize_));
}

void TableBuilder::setCounts(std::int32_t posCount, std::int32_t negCount) {
    // Every page number up to the highest one reached on each side. All block pages first, then
    // all value pages: the blocks of consecutive pages then lie next to each other in the heap,
    // as a host that allocates a table's pages together would place them, and a walk over the
    // blocks streams through memory without skipping value pages.
    // The directory grows first, once, so that no new Stoc lands between two block pages.
    const auto pagesFor = [this](std::int32_t count) {
        return count > 0 ? static_cast<std::uint32_t>(count) / pageSize_ + 1 : 1u;
    };
    const std::uint32_t pagesBefore = directoryPages_;
    std::vector<std::uint32_t> added;
    try {
        const std::uint32_t needed = std::max(pagesFor(posCount), pagesFor(negCount));
        if (needed > directoryPages_) {
            std::uint32_t pages = directoryPages_;
            while (pages < needed) pages *= 2;
            growDirectory(pages);
        }
        const auto provide = [&](std::int64_t fi, PageKind kind) {
            added.reserve(added.size() + 1);
            if (const std::uint32_t word = providePages(static_cast<std::int32_t>(fi), kind)) added.push_back(word);
        };
        for (PageKind kind : {PageKind::blocks, PageKind::values}) {
            for (std::int64_t fi = 0; fi <= posCount; fi += pageSize_) provide(fi, kind);
            if (posCount > 0) provide(posCount, kind);
            for (std::int64_t m = 0; m <= negCount; m += pageSize_) provide(-(m + 1), kind);
            if (negCount > 0) provide(-(std::int64_t{negCount} + 1), kind);
        }
    } catch (const std::bad_alloc &) {
        // The pages of this call go back, and the directory takes its former size again when the
        // heap has room for it: the table is as it was.
        for (std::uint32_t word : added) {
            host_.heap().release(stocWord(word));
            setObjectSlot(stoc_, word + 1, host_.nil());
        }
        if (directoryPages_ > pagesBefore)
            if (const HostWord smaller =
                    host_.heap().tryAllocate(host_.arrayClass(), ObjectFormat::pointers, STASIS_STOC_PAGES + 4 * pagesBefore))
                replaceDirectory(smaller, pagesBefore);
        throw;
    }
    headerRecord().posCount = posCount;
    headerRecord().negCount = negCount;
}

}  // namespace refhost
