// Status: what a call of the embedding API answers, in words.
#include <cstring>
#include <string>

#include "stasis32v45.h"
#include "stasis32v45/store.h"

namespace stasis {

namespace {

// Turns a negative library status from stasis32v45.h into a short reason for message(); a code not
// listed here, such as -99, becomes "status -99", so the text is never empty.
std::string libraryCodeText(std::int32_t code) {
    switch (code) {
    case STASIS_E_READ: return "a read failed or came up short";
    case STASIS_E_WRITE: return "a write failed or came up short";
    case STASIS_E_NOT_OPEN: return "the database is not open for writing";
    case STASIS_E_FLUSH: return "writing back the buffer failed (disk full?)";
    case STASIS_E_LOCK: return "another user holds the lock; try again";
    case STASIS_E_NOT_CACHED: return "the entry holds a blob or no cached value";
    case STASIS_E_UNCOMMITTED: return "a value is not committed yet";
    case STASIS_E_BAD_ARGUMENT: return "the library refused an argument (or a position would pass 4 GiB)";
    case STASIS_E_NOT_IN_USE: return "the entry is not in use";
    case STASIS_E_IN_FREEZE: return "a freeze transaction is open";
    case STASIS_E_TABLE_VERSION: return "a table image of an unknown version";
    case STASIS_E_BLOCK_SIZE: return "a stob block size other than 12 or 20";
    case STASIS_E_MARKER: return "an unexpected record marker: the file is damaged";
    case STASIS_E_NO_MEMORY: return "out of memory";
    case STASIS_E_FILLER: return "no room for a value record's filler";
    default: return "status " + std::to_string(code);
    }
}

}  // namespace

// Makes a failed Status from the caller's code and a description of what was being done. The
// library code and errno are optional, and message() adds text for each only when it is nonzero.
Status Status::error(Code code, std::string what, std::int32_t libraryCode, int errnoValue) {
    Status s;
    s.code_ = code;
    s.what_ = std::move(what);
    s.libraryCode_ = libraryCode;
    s.errno_ = errnoValue;
    return s;
}

// Any library answer of zero or more counts as success. A bad record marker or an unknown table
// version becomes Code::damaged, and out-of-memory becomes Code::outOfMemory. Every other negative
// answer is Code::library, and the raw code is kept for message().
Status Status::fromLibrary(std::int32_t libraryCode, std::string_view doing) {
    if (libraryCode >= 0) return ok();
    Code code = Code::library;
    if (libraryCode == STASIS_E_MARKER || libraryCode == STASIS_E_TABLE_VERSION) code = Code::damaged;
    if (libraryCode == STASIS_E_NO_MEMORY) code = Code::outOfMemory;
    return error(code, std::string(doing), libraryCode);
}

// Joins the parts with ": ". For example: "committing f: a write failed or came up short (library
// status N)", followed by the strerror text when an errno was recorded.
std::string Status::message() const {
    if (isOk()) return "ok";
    std::string text = what_;
    if (libraryCode_ != 0)
        text += ": " + libraryCodeText(libraryCode_) + " (library status " + std::to_string(libraryCode_) + ")";
    if (errno_ != 0) text += ": " + std::string(std::strerror(errno_));
    return text;
}

}  // namespace stasis
