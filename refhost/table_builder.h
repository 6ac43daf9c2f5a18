// Building stob tables the way the host does: a Stoc with its table header, the page directory
// and the pages, grown on demand.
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

class TableBuilder {
public:
    // A table with page size `pageSize` (a power of two from 1 to 32768) and stob blocks of
    // `blockStride` bytes (16 or 24), sharing the given status record, Fsbuf and Fzbuf.
    TableBuilder(RefHost &host, std::uint16_t pageSize, std::uint16_t blockStride, TableParts parts);

    HostWord stoc() const { return stoc_; }
    HostWord header() const { return header_; }
    // The table object: a receiver of the table class whose second slot is the Stoc. Growing the
    // directory replaces the Stoc, and this object follows it.
    HostWord tableObject() const { return tableObject_; }
    StasisTableHeader &headerRecord() const { return *recordOf<StasisTableHeader>(header_); }

    // Makes sure the pages that index `fi` reaches exist.
    void providePagesFor(std::int32_t fi);
    // Provides pages for indices 1..posCount and -2..-(negCount+1) and sets both counts.
    void setCounts(std::int32_t posCount, std::int32_t negCount);

    // The number of page numbers the directory has room for.
    std::uint32_t directoryPages() const { return directoryPages_; }
    // Word `word` of the Stoc (0-based, as the library reads it).
    HostWord stocWord(std::uint32_t word) const { return objectSlot(stoc_, word + 1); }

private:
    void growDirectory(std::uint32_t pages);

    RefHost &host_;
    std::uint16_t pageSize_;
    std::uint16_t blockStride_;
    HostWord header_ = 0;
    HostWord stoc_ = 0;
    HostWord tableObject_ = 0;
    std::uint32_t directoryPages_ = 0;
};

// The geometry a table header gets from its page size and block stride: directCount P, mask P-1,
// negThreshold -P, blockSize stride-4, shift log2 P.
void setTableGeometry(StasisTableHeader &header, std::uint16_t pageSize, std::uint16_t blockStride);

}  // namespace refhost
