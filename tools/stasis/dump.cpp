/*
 * Writes every entry of a database opened read-only as one JSON line each, in the format of
 * dump_format.h. dumpDatabase walks the keys with Store::keys; a blob goes to putBlobInline or
 * putBlobFile, chosen by DumpOptions::blobsTo, and any other value becomes a line through
 * dump::putValue. The callback keeps the first failing status in one local, and the end of
 * dumpDatabase reports it on err together with the exit code.
 */
#include "dump.h"

#include <filesystem>
#include <ostream>
#include <string>

#include "dump_format.h"
#include "stasis32v45/store.h"

namespace stasis::tool {

namespace {

using dump::Json;

// Exit codes, as the tool's other commands answer them.
constexpr int kDone = 0;
// kFailed answers an unreadable value, a blob file or folder that cannot be written, and an output
// that cannot be written; kUnreadable answers only a database that cannot be opened.
constexpr int kFailed = 1;
constexpr int kUnreadable = 2;

// A blob line with its bytes in base64, written as the blob is read: the line never holds a copy
// of a blob in memory, whatever its length. The fields come in the order putValue() gives them.
Status putBlobInline(Store &db, Store::Key key, std::ostream &out) {
    // The head of the line is written before reading, so a read that fails midway still leaves the
    // string and object closed while its status is returned.
    out << R"({"key":)" << key << R"(,"kind":"blob","encoding":"base64","value":")";
    dump::Base64Writer writer;
    std::string text;
    Status read = db.readBlob(key, [&](std::span<const std::uint8_t> piece) {
        text.clear();
        writer.put(piece, text);
        out << text;
        return Status::ok();
    });
    text.clear();
    writer.finish(text);
    out << text << "\"}\n";
    return read;
}

Status putBlobFile(Store &db, Store::Key key, const std::filesystem::path &dir, std::ostream &out) {
    const std::string file = (dir / (std::to_string(key) + ".blob")).string();
    if (Status s = db.blobToFile(key, file); !s) return s;
    Json line = Json::object();
    line["key"] = key;
    line["kind"] = "blob";
    line["file"] = file;
    out << line.dump() << "\n";
    return Status::ok();
}

}  // namespace

int dumpDatabase(stasis::Library &library, const std::string &path, const DumpOptions &options, std::ostream &out,
                 std::ostream &err) {
    auto opened = Store::openReadOnly(library, path);
    if (!opened) {
        err << "stasis: " << opened.status().message() << "\n";
        return kUnreadable;
    }
    Store db = std::move(opened).value();
    if (!options.blobsTo.empty()) {
        std::error_code made;
        std::filesystem::create_directories(options.blobsTo, made);
        if (made) {
            err << "stasis: cannot create the folder " << options.blobsTo << ": " << made.message() << "\n";
            return kFailed;
        }
    }
    Status failed;
    const Status walked = db.keys([&](Store::Key key) {
        if (db.blobSize(key)) {
            failed = options.blobsTo.empty() ? putBlobInline(db, key, out) : putBlobFile(db, key, options.blobsTo, out);
            return failed.isOk();
        }
        Result<Value> value = db.get(key);
        if (!value) {
            failed = value.status();
            return false;
        }
        Json line = Json::object();
        line["key"] = key;
        dump::putValue(line, value.value());
        out << line.dump() << "\n";
        return true;
    });
    if (!walked) failed = walked;
    // Flushing first makes a write error still held in the buffer show in the state of out, which
    // is checked below.
    out.flush();
    if (!failed) {
        err << "stasis: dumping " << path << ": " << failed.message() << "\n";
        return kFailed;
    }
    if (!out) {
        err << "stasis: dumping " << path << ": the output cannot be written\n";
        return kFailed;
    }
    return kDone;
}

}  // namespace stasis::tool
