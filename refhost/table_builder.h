// Building stob tables the way the host does: a Stoc with its table header, the page directory
// and the pages, grown on demand. Whatever cannot be allocated throws HeapExhausted; setCounts
// then leaves the table as it was.
//
// Page number k of a table with page size P holds indices k*P .. k*P+P-1 on the non-negative side
// and -(k*P+1) .. -(k*P+P) on the negative side. A block page is a byte object of P stob blocks;
// a value page a pointer object of P slots, each holding nil until the library stores a value.
#pragma once

#include <cstdint>

#include "refhost/ref_host.h"

namespace refhost {

struct TableParts {
    HostWord status;
    HostWord fsbuf;
    HostWord fzbuf;
};

// Where a table's values are cached. `own`: every page has a value page of its own. `shared`: for
// a host that caches no values beyond the moment of a store (the reference database drops each
// value as soon as its record is written), every page names one value page of the table's, which
// a store writes and the host clears again at once; an entry that keeps a value (one holding a
// nested table) gets its page a value page of its own first (ownValuePageFor).
enum class ValuePages { own, shared };

class TableBuilder {
public:
    // A table with page size `pageSize` (a power of two from 1 to 32768) and stob blocks of
    // `blockStride` bytes (16 or 24), sharing the given status record, Fsbuf and Fzbuf. The
    // header's geometry is set by the library's "gi" command, as a real host sets it.
    TableBuilder(RefHost &host, std::uint16_t pageSize, std::uint16_t blockStride, TableParts parts,
                 ValuePages valuePages = ValuePages::own);

    HostWord stoc() const { return stoc_; }
    HostWord header() const { return header_; }
    // The table object: a receiver of the table class whose second slot is the Stoc. Growing the
    // directory replaces the Stoc, and this object follows it.
    HostWord tableObject() const { return tableObject_; }
    StasisTableHeader &headerRecord() const { return *recordOf<StasisTableHeader>(header_); }

    // The status record, Fsbuf and Fzbuf the table works with.
    TableParts parts() const { return parts_; }

    // A table to be held as the cached value of an entry of this one. Like every nested table of
    // the reference database it shares this table's status record, Fsbuf and Fzbuf, so one save
    // flushes one stream and one `mode` word governs them all.
    TableBuilder nested(std::uint16_t pageSize, std::uint16_t blockStride,
                        ValuePages valuePages = ValuePages::own) const;

    // Stores `value` at `fi` through primitive 268, as the host does, and returns the primitive's
    // answer (the table object, or `context` when the library refused; the reason is in `code`).
    // A table object stored this way is marked as a nested table (stob flag F).
    HostWord put(std::int32_t fi, HostWord value, HostWord context) const;

    // Makes sure the pages that index `fi` reaches exist.
    void providePagesFor(std::int32_t fi);
    // Gives the page of `fi` a value page of its own, when it would share the table's.
    void ownValuePageFor(std::int32_t fi);
    // Provides pages for indices 1..posCount and -2..-(negCount+1) and sets both counts.
    void setCounts(std::int32_t posCount, std::int32_t negCount);

    // Gives the table's objects back to the heap: header, Stoc, table object and pages. Values the
    // table holds are the caller's. Called once, when the table is no longer used; copies of
    // this builder name the same objects.
    void releaseObjects();

    // The number of page numbers the directory has room for.
    std::uint32_t directoryPages() const { return directoryPages_; }
    // Word `word` of the Stoc (0-based, as the library reads it).
    HostWord stocWord(std::uint32_t word) const { return objectSlot(stoc_, word + 1); }

private:
    enum class PageKind { blocks, values };
    // Provides the page of `fi` of `kind`; the directory word it filled, or 0 when it was there.
    std::uint32_t providePages(std::int32_t fi, PageKind kind);
    void growDirectory(std::uint32_t pages);
    // Puts `stoc` (room for `pages` page numbers) in the place of the Stoc, with its words.
    void replaceDirectory(HostWord stoc, std::uint32_t pages);

    RefHost &host_;
    TableParts parts_;
    std::uint16_t pageSize_;
    std::uint16_t blockStride_;
    HostWord header_ = 0;
    HostWord stoc_ = 0;
    HostWord tableObject_ = 0;
    std::uint32_t directoryPages_ = 0;
    // The value page that every page names under ValuePages::shared, else 0.
    HostWord sharedValuePage_ = 0;
    // The directory word of `kind` for the page of `fi`.
    std::uint32_t directoryWord(std::int32_t fi, PageKind kind) const;
};

}  // namespace refhost
