// `stasis load FILE`: a new database from the lines of `stasis dump`.
#include <cstdio>
#include <filesystem>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "dump.h"
#include "dump_format.h"
#include "stasis32v45/store.h"

namespace stasis::tool {

namespace {

using dump::Json;

constexpr int kDone = 0;
constexpr int kFailed = 1;

// What went wrong on which line; line 0 for the load as a whole.
struct LoadError {
    std::size_t line = 0;
    std::string what;
};

// Writes `bytes` into a new file at `path`: a blob longer than a Value holds goes in from a file.
bool writeFile(const std::string &path, std::span<const std::uint8_t> bytes) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

class Loader {
public:
    Loader(Store &db, std::string scratch) : db_(db), scratch_(std::move(scratch)), seen_(Store::kMaxEntries + 1) {}

    // Puts the entry of one line. Empty when it went in, else why not.
    std::string line(const std::string &text) {
        Json object;
        try {
            object = Json::parse(text);
        } catch (const Json::parse_error &e) {
            return std::string("not JSON: ") + e.what();
        }
        if (!object.is_object()) return "not a JSON object";
        const auto keyField = object.find("key");
        if (keyField == object.end() || !keyField->is_number_integer()) return "no integer \"key\"";
        if (keyField->is_number_unsigned() ? keyField->get<std::uint64_t>() > Store::kMaxEntries
                                           : keyField->get<std::int64_t>() < 1 || keyField->get<std::int64_t>() > Store::kMaxEntries)
            return "key " + keyField->dump() + " is outside 1.." + std::to_string(Store::kMaxEntries);
        const auto key = keyField->get<Store::Key>();
        if (key == 0) return "key 0 is outside 1.." + std::to_string(Store::kMaxEntries);
        if (seen_[key]) return "key " + std::to_string(key) + " appears twice";
        std::optional<Value> value;
        std::string error;
        if (const auto file = object.find("file"); file != object.end()) {
            if (object.value("kind", "") != "blob" || !file->is_string()) return "only a blob has a \"file\"";
            value = Value::blobFromFile(file->get<std::string>());
        } else {
            value = dump::valueOf(object, false, error);
            if (!value) return error;
        }
        Status put;
        if (value->kind() == Value::Kind::blob && value->asBytes().size() > Store::kMaxValueBytes) {
            // Too long to put from memory: through a file of its own, removed at once.
            if (!writeFile(scratch_, value->asBytes())) {
                std::remove(scratch_.c_str());
                return "cannot write " + scratch_;
            }
            put = db_.put(key, Value::blobFromFile(scratch_));
            std::remove(scratch_.c_str());
        } else {
            put = db_.put(key, *value);
        }
        if (!put) return put.message();
        seen_[key] = true;
        return {};
    }

    // The keys between those loaded hold no value in the dump: they are removed, not left nil.
    Status removeGaps() {
        for (Store::Key key = 1; key <= db_.size(); ++key) {
            if (seen_[key]) continue;
            if (Status s = db_.put(key, Value::nil()); !s) return s;
            if (Status s = db_.remove(key); !s) return s;
        }
        return Status::ok();
    }

private:
    Store &db_;
    std::string scratch_;
    std::vector<bool> seen_;
};

LoadError loadInto(Store &db, const std::string &scratch, std::istream &in) {
    Loader loader(db, scratch);
    std::string text;
    std::size_t number = 0;
    while (std::getline(in, text)) {
        ++number;
        if (text.empty()) continue;
        if (std::string error = loader.line(text); !error.empty()) return {number, error};
    }
    if (in.bad()) return {number + 1, "the input cannot be read"};
    if (Status s = loader.removeGaps(); !s) return {0, s.message()};
    if (Status s = db.commit(); !s) return {0, s.message()};
    if (Status s = db.close(); !s) return {0, s.message()};
    return {};
}

// Flushes the file at `path` to the disk, so that the rename never names a file whose bytes
// are still on their way.
bool syncFile(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

}  // namespace

std::string loadCopyPath(const std::string &path) { return path + ".tmp"; }

int loadDatabase(stasis::Library &library, const std::string &path, bool force, std::istream &in, std::ostream &err) {
    std::error_code ignored;
    if (!force && std::filesystem::exists(path, ignored)) {
        err << "stasis: " << path << " exists; pass --force to replace it\n";
        return kFailed;
    }
    const std::string copy = loadCopyPath(path);
    LoadError error;
    {
        auto created = Store::create(library, copy, true);
        if (!created) {
            err << "stasis: " << created.status().message() << "\n";
            std::filesystem::remove(copy, ignored);
            return kFailed;
        }
        Store db = std::move(created).value();
        error = loadInto(db, copy + ".blob", in);
    }
    if (error.what.empty() && !syncFile(copy)) error.what = "cannot flush " + copy + " to the disk";
    if (error.what.empty()) {
        std::filesystem::rename(copy, path, ignored);
        if (ignored) error.what = "cannot rename " + copy + " to " + path + ": " + ignored.message();
    }
    if (!error.what.empty()) {
        std::filesystem::remove(copy, ignored);
        err << "stasis: loading " << path;
        if (error.line != 0) err << ", line " << error.line;
        err << ": " << error.what << "\n";
        return kFailed;
    }
    return kDone;
}

}  // namespace stasis::tool
