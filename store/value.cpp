// Value: one value of any kind the reference encoding has, as a Store puts and gets it.
#include <string>
#include <utility>

#include "stasis32v45/store.h"

namespace stasis {

Value Value::boolean(bool b) {
    Value v;
    v.kind_ = Kind::boolean;
    v.integer_ = b ? 1 : 0;
    return v;
}

Value Value::integer(std::int64_t n) {
    Value v;
    v.kind_ = Kind::integer;
    v.integer_ = n;
    return v;
}

Value Value::bytes(std::span<const std::uint8_t> b) {
    Value v;
    v.kind_ = Kind::bytes;
    v.bytes_.assign(b.begin(), b.end());
    return v;
}

Value Value::bytes(std::string_view text) {
    return bytes(std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
}

Value Value::table(std::vector<Value> entries) {
    Value v;
    v.kind_ = Kind::table;
    v.entries_ = std::move(entries);
    return v;
}

Value Value::blob(std::span<const std::uint8_t> b) {
    Value v = bytes(b);
    v.kind_ = Kind::blob;
    return v;
}

Value Value::blobFromFile(std::string path) {
    Value v;
    v.kind_ = Kind::blobFile;
    v.path_ = std::move(path);
    return v;
}

// Equality compares all five fields whatever the kind, so a blob and a byte string with the same
// bytes differ by kind alone, and boolean(true) never equals integer(1).
bool Value::operator==(const Value &other) const {
    return kind_ == other.kind_ && integer_ == other.integer_ && bytes_ == other.bytes_ &&
           entries_ == other.entries_ && path_ == other.path_;
}

// Answers "?" for a Kind value outside the listed cases, such as one cast from an out-of-range
// integer.
const char *kindName(Value::Kind kind) {
    switch (kind) {
    case Value::Kind::nil: return "nil";
    case Value::Kind::boolean: return "boolean";
    case Value::Kind::integer: return "integer";
    case Value::Kind::bytes: return "byte string";
    case Value::Kind::table: return "table";
    case Value::Kind::blob: return "blob";
    case Value::Kind::blobFile: return "blob from a file";
    }
    return "?";
}

std::string Value::describe() const {
    switch (kind_) {
    case Kind::nil: return "nil";
    case Kind::boolean: return integer_ != 0 ? "true" : "false";
    case Kind::integer: return std::to_string(integer_);
    case Kind::bytes: {
        std::string shown;
        // Shows at most the first 24 bytes, with printable ASCII from 0x20 to 0x7E as itself and
        // any other byte as '.'.
        for (std::size_t i = 0; i < bytes_.size() && i < 24; ++i)
            shown += bytes_[i] >= 0x20 && bytes_[i] < 0x7F ? static_cast<char>(bytes_[i]) : '.';
        // A 30-byte string shows its first 24 bytes, then ...", then "(30 bytes)". A 5-byte one
        // shows all five with a plain closing quote.
        return "\"" + shown + (bytes_.size() > 24 ? "...\"" : "\"") + " (" + std::to_string(bytes_.size()) +
               " bytes)";
    }
    case Kind::table: return "table of " + std::to_string(entries_.size()) + " entries";
    // A blob shows only its size, never its content, unlike a byte string.
    case Kind::blob: return "blob of " + std::to_string(bytes_.size()) + " bytes";
    // A file blob shows its path, since no bytes are held for it.
    case Kind::blobFile: return "blob from " + path_;
    }
    return "?";
}

}  // namespace stasis
