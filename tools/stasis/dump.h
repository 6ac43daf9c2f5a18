// `stasis dump FILE [--blobs-to DIR]` and `stasis load FILE [--force]`: a database as JSON lines
// (dump_format.h) and back, through the embedding API.
#pragma once

#include <iosfwd>
#include <string>

namespace stasis {
class Library;
}

namespace stasis::tool {

struct DumpOptions {
    // When not empty, every blob is written into DIR/KEY.blob (DIR created) and its line names
    // that path; otherwise blobs are base64 in the line.
    std::string blobsTo;
};

// Every entry that holds a value, in key order, one line each on `out`. Blobs of any length are
// read in pieces (Store::readBlob). 0 done; 1 a value could not be read or a blob file written;
// 2 FILE cannot be opened as a database.
int dumpDatabase(stasis::Library &library, const std::string &path, const DumpOptions &options, std::ostream &out,
                 std::ostream &err);

// A new database at `path` from the lines of `in`: written into PATH.tmp, committed, and renamed
// over PATH only when every line went in. An existing PATH is refused unless `force`. 0 done;
// 1 refused, or a line that cannot be loaded (its number printed); nothing is left at PATH.tmp,
// and PATH is as it was.
int loadDatabase(stasis::Library &library, const std::string &path, bool force, std::istream &in, std::ostream &err);

// The file load writes before it renames it over `path`.
std::string loadCopyPath(const std::string &path);

}  // namespace stasis::tool
