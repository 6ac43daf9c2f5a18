/*
 * Encodes store values as the fields of JSON lines and decodes them back. putValue picks a text or
 * base64 form for byte strings through isPlainText and nests tables by recursion. valueOf parses
 * an object back into a Value, checking each kind's fields and recursing once into tables with
 * inTable set, so tables and blobs cannot nest. Base64Writer carries up to two bytes between put()
 * calls so a blob can be encoded piece by piece, and fromBase64 accepts only the one canonical
 * encoding of a byte string.
 */
#include "dump_format.h"

#include <array>

namespace stasis::tool::dump {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// This is the reverse lookup for decoding: each alphabet character maps to its index, and every
// other byte maps to -1, which fromBase64 refuses.
constexpr std::array<std::int8_t, 256> kDigitOf = [] {
    std::array<std::int8_t, 256> digits{};
    digits.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) digits[static_cast<std::uint8_t>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return digits;
}();

// Packs n bytes (1 to 3) into the top of a 24-bit word and emits four 6-bit digits, with '=' for
// missing positions. For example, the single byte 0xFF gives the word 0xFF0000 and the digits 63
// and 48, which encode as "/w==".
void putGroup(const std::uint8_t *b, int n, std::string &out) {
    const std::uint32_t word = std::uint32_t{b[0]} << 16 | (n > 1 ? std::uint32_t{b[1]} << 8 : 0) | (n > 2 ? b[2] : 0);
    out += kAlphabet[word >> 18 & 63];
    out += kAlphabet[word >> 12 & 63];
    out += n > 1 ? kAlphabet[word >> 6 & 63] : '=';
    out += n > 2 ? kAlphabet[word & 63] : '=';
}

bool isControl(std::uint32_t codePoint) { return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F); }

const char *encodingOf(std::span<const std::uint8_t> bytes) { return isPlainText(bytes) ? kTextEncoding : kBase64Encoding; }

}  // namespace

// A blob held inline and one kept in a file share the word "blob"; "?" is reached only for a kind
// outside the listed enumerators.
const char *kindWord(Value::Kind kind) {
    switch (kind) {
    case Value::Kind::nil: return "nil";
    case Value::Kind::boolean: return "boolean";
    case Value::Kind::integer: return "integer";
    case Value::Kind::bytes: return "bytes";
    case Value::Kind::table: return "table";
    case Value::Kind::blob:
    case Value::Kind::blobFile: return "blob";
    }
    return "?";
}

// Decodes one sequence per step: the lead byte gives the number of continuation bytes, its payload
// bits and the smallest code point that length may carry. An overlong form such as C0 80 decodes
// to 0, which is below 0x80, so it is refused.
bool isPlainText(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::uint8_t lead = bytes[i];
        int more = 0;
        std::uint32_t codePoint = 0, least = 0;
        if (lead < 0x80) {
            codePoint = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            more = 1, codePoint = lead & 0x1Fu, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            more = 2, codePoint = lead & 0x0Fu, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            more = 3, codePoint = lead & 0x07u, least = 0x10000;
        } else {
            return false;
        }
        // The lead needs more bytes after it than remain. With two bytes in all and the lead E2 at
        // index 1, 2 - 1 = 1 is at most 2, so the truncated sequence is refused.
        if (bytes.size() - i <= static_cast<std::size_t>(more)) return false;
        for (int k = 1; k <= more; ++k) {
            const std::uint8_t next = bytes[i + static_cast<std::size_t>(k)];
            if ((next & 0xC0) != 0x80) return false;
            codePoint = codePoint << 6 | (next & 0x3Fu);
        }
        if (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF) ||
            isControl(codePoint))
            return false;
        i += static_cast<std::size_t>(more) + 1;
    }
    return true;
}

// The loop first tops up the carry left by an earlier call. For example, put({A}) then
// put({B,C,D}) carries A, then carries B, then writes the group A B C and leaves D carried. The
// loops below find bytes left only once the carry is empty, so carried_ stays between 0 and 2
// between calls.
void Base64Writer::put(std::span<const std::uint8_t> bytes, std::string &out) {
    std::size_t i = 0;
    while (carried_ > 0 && carried_ < 3 && i < bytes.size()) {
        if (carried_ == 2) {
            const std::uint8_t group[3] = {carry_[0], carry_[1], bytes[i++]};
            putGroup(group, 3, out);
            carried_ = 0;
        } else {
            carry_[carried_++] = bytes[i++];
        }
    }
    for (; i + 3 <= bytes.size(); i += 3) putGroup(&bytes[i], 3, out);
    for (; i < bytes.size(); ++i) carry_[carried_++] = bytes[i];
}

void Base64Writer::finish(std::string &out) {
    if (carried_ > 0) putGroup(carry_, carried_, out);
    carried_ = 0;
}

std::string base64(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    Base64Writer writer;
    writer.put(bytes, out);
    writer.finish(out);
    return out;
}

std::optional<std::vector<std::uint8_t>> fromBase64(std::string_view text) {
    // Padded base64 comes in whole groups of four, so any other length is refused before decoding.
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // '=' counts as padding only in the last group; in any earlier group it fails the digit
        // lookup below, because kDigitOf maps it to -1.
        const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        // One '=' found at the third position means it stands before a digit, as in "xy=z", which
        // padding cannot be.
        if (padding == 1 && text[i + 2] == '=') return std::nullopt;  // "x=y=" is no padding
        std::uint32_t word = 0;
        for (int k = 0; k < 4 - padding; ++k) {
            const std::int8_t digit = kDigitOf[static_cast<std::uint8_t>(text[i + static_cast<std::size_t>(k)])];
            if (digit < 0) return std::nullopt;
            word |= static_cast<std::uint32_t>(digit) << (18 - 6 * k);
        }
        // The bits past the last byte are zero in the one encoding of these bytes.
        if ((padding == 1 && (word & 0xFF) != 0) || (padding == 2 && (word & 0xFFFF) != 0)) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(word >> 16));
        if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(word >> 8));
        if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(word));
    }
    return bytes;
}

void putValue(Json &line, const Value &value) {
    line["kind"] = kindWord(value.kind());
    switch (value.kind()) {
    case Value::Kind::nil: break;
    case Value::Kind::boolean: line["value"] = value.asBool(); break;
    case Value::Kind::integer: line["value"] = value.asInteger(); break;
    case Value::Kind::bytes: {
        const std::vector<std::uint8_t> &bytes = value.asBytes();
        line["encoding"] = encodingOf(bytes);
        if (isPlainText(bytes)) line["value"] = value.text();
        else line["value"] = base64(bytes);
        break;
    }
    case Value::Kind::table: {
        Json entries = Json::array();
        for (const Value &entry : value.entries()) {
            Json object = Json::object();
            putValue(object, entry);
            entries.push_back(std::move(object));
        }
        line["value"] = std::move(entries);
        break;
    }
    case Value::Kind::blob:
        // An inline blob is written in base64 even when its bytes are plain text, matching
        // valueOf, which takes only base64 for blobs.
        line["encoding"] = kBase64Encoding;
        line["value"] = base64(value.asBytes());
        break;
    case Value::Kind::blobFile: line["file"] = value.path(); break;
    }
}

std::optional<Value> valueOf(const Json &object, bool inTable, std::string &error) {
    if (!object.is_object()) {
        error = "an entry is not a JSON object";
        return std::nullopt;
    }
    const auto kind = object.find("kind");
    if (kind == object.end() || !kind->is_string()) {
        error = "no \"kind\"";
        return std::nullopt;
    }
    const std::string word = kind->get<std::string>();
    const auto value = object.find("value");
    const auto need = [&](bool ok, const char *what) {
        if (!ok) error = std::string("a ") + word + " needs " + what;
        return ok;
    };
    if (word == "nil") return Value::nil();
    if (word == "boolean") {
        if (!need(value != object.end() && value->is_boolean(), "\"value\": true or false")) return std::nullopt;
        return Value::boolean(value->get<bool>());
    }
    if (word == "integer") {
        if (!need(value != object.end() && value->is_number_integer(), "an integer \"value\"")) return std::nullopt;
        // An unsigned JSON number above INT64_MAX would not fit get<std::int64_t>(), so it is
        // clamped to INT64_MAX and then refused by the range check, with the original number in
        // the message.
        const std::int64_t n = value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX
                                   ? INT64_MAX
                                   : value->get<std::int64_t>();
        if (n < Value::kMinInteger || n > Value::kMaxInteger) {
            error = "the integer " + value->dump() + " is outside -2^30 .. 2^30-1";
            return std::nullopt;
        }
        return Value::integer(n);
    }
    // A blob is accepted only at the top level and only in base64, because the text form is taken
    // for bytes alone. A blob line with "encoding":"utf8" therefore gets the unknown-encoding
    // message, which lists just base64.
    if (word == "bytes" || (word == "blob" && !inTable)) {
        if (!need(value != object.end() && value->is_string(), "a string \"value\"")) return std::nullopt;
        const auto encoding = object.find("encoding");
        const std::string how = encoding != object.end() && encoding->is_string() ? encoding->get<std::string>() : "";
        const std::string &text = value->get_ref<const std::string &>();
        std::vector<std::uint8_t> bytes;
        if (how == kTextEncoding && word == "bytes") {
            bytes.assign(text.begin(), text.end());
        } else if (how == kBase64Encoding) {
            auto decoded = fromBase64(text);
            if (!decoded) {
                error = "the \"value\" is not base64";
                return std::nullopt;
            }
            bytes = std::move(*decoded);
        } else {
            error = "unknown \"encoding\" \"" + how + "\" (" + (word == "bytes" ? "utf8 or base64" : "base64") + ")";
            return std::nullopt;
        }
        return word == "bytes" ? Value::bytes(bytes) : Value::blob(bytes);
    }
    // Its entries are parsed with inTable true, which refuses nested tables and blobs.
    if (word == "table" && !inTable) {
        if (!need(value != object.end() && value->is_array(), "an array \"value\"")) return std::nullopt;
        std::vector<Value> entries;
        entries.reserve(value->size());
        for (std::size_t i = 0; i < value->size(); ++i) {
            std::optional<Value> entry = valueOf((*value)[i], true, error);
            if (!entry) {
                // Entries are counted from 1, and the prefix wraps the nested message, as in
                // "table entry 2: a boolean needs "value": true or false".
                error = "table entry " + std::to_string(i + 1) + ": " + error;
                return std::nullopt;
            }
            entries.push_back(std::move(*entry));
        }
        return Value::table(std::move(entries));
    }
    error = inTable ? "a table entry of kind \"" + word + "\" (nil, boolean, integer or bytes)"
                    : "unknown kind \"" + word + "\" (nil, boolean, integer, bytes, table or blob)";
    return std::nullopt;
}

}  // namespace stasis::tool::dump
