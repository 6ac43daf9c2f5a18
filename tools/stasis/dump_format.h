// The line format of `stasis dump` and `stasis load`: one JSON object per entry, in key order.
//
//   {"key":1,"kind":"nil"}
//   {"key":2,"kind":"boolean","value":true}
//   {"key":3,"kind":"integer","value":-1073741824}
//   {"key":4,"kind":"bytes","encoding":"utf8","value":"hello"}
//   {"key":5,"kind":"bytes","encoding":"base64","value":"AAEC/w=="}
//   {"key":6,"kind":"table","value":[{"kind":"nil"},{"kind":"integer","value":7}]}
//   {"key":7,"kind":"blob","encoding":"base64","value":"AAEC"}
//   {"key":8,"kind":"blob","file":"blobs/8.blob"}          (dump --blobs-to blobs)
//
// A byte string is text ("utf8") when its bytes are valid UTF-8 without control characters, so
// that the line shows it as it reads; any other is base64. The entries of a held table are
// objects of the same form without a key. A blob is base64, or the path of a file that holds its
// bytes (as the dump wrote it, relative to the folder the dump ran in when DIR was relative).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "stasis32v45/store.h"

namespace stasis::tool::dump {

using Json = nlohmann::ordered_json;

inline constexpr const char *kTextEncoding = "utf8";
inline constexpr const char *kBase64Encoding = "base64";

// The words of the "kind" field.
const char *kindWord(Value::Kind kind);

// Whether `bytes` are valid UTF-8 (shortest forms, no surrogates, nothing past U+10FFFF) without
// control characters (U+0000..U+001F, U+007F..U+009F).
bool isPlainText(std::span<const std::uint8_t> bytes);

// Base64 (RFC 4648, with padding), written in pieces: put() as many bytes as come, finish() once.
class Base64Writer {
public:
    // Appends the characters of whole groups of three to `out`; keeps the rest for the next put.
    void put(std::span<const std::uint8_t> bytes, std::string &out);
    // The last group, padded.
    void finish(std::string &out);

private:
    std::uint8_t carry_[2] = {};
    int carried_ = 0;
};
std::string base64(std::span<const std::uint8_t> bytes);
// The bytes of `text`, or nothing when it is not base64 (characters outside the alphabet, a
// length that is not a multiple of four, padding anywhere but at the end, non-zero spare bits).
std::optional<std::vector<std::uint8_t>> fromBase64(std::string_view text);

// A value that fits in memory (anything but a blob) as the fields of a line: kind, encoding,
// value. Blobs are written by the dump itself.
void putValue(Json &line, const Value &value);
// The value of an object of that form (nil, boolean, integer, bytes, or a table when `inTable`
// is false); `error` says what is wrong otherwise.
std::optional<Value> valueOf(const Json &object, bool inTable, std::string &error);

}  // namespace stasis::tool::dump
