// The bytes of a database file as the stasis tool reads them: a bounded view, so that every
// position and length taken from the file is checked before a byte is touched.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace stasis::tool {

class FileBytes {
public:
    FileBytes() = default;
    explicit FileBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint64_t size() const { return bytes_.size(); }
    // `length` bytes from `pos`, or an empty span when they are not all in the file.
    std::span<const std::uint8_t> at(std::uint64_t pos, std::uint64_t length) const {
        if (pos > bytes_.size() || length > bytes_.size() - pos) return {};
        return bytes_.subspan(static_cast<std::size_t>(pos), static_cast<std::size_t>(length));
    }
    bool contains(std::uint64_t pos, std::uint64_t length) const {
        return pos <= bytes_.size() && length <= bytes_.size() - pos;
    }
    std::optional<std::uint8_t> byte(std::uint64_t pos) const {
        if (pos >= bytes_.size()) return std::nullopt;
        return bytes_[static_cast<std::size_t>(pos)];
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// A file mapped read-only for the life of the object.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    // Maps `path`; on failure answers false and leaves the reason in error().
    bool open(const std::string &path);
    FileBytes bytes() const { return FileBytes({static_cast<const std::uint8_t *>(address_), size_}); }
    const std::string &error() const { return error_; }

private:
    void *address_ = nullptr;
    std::size_t size_ = 0;
    std::string error_;
};

}  // namespace stasis::tool
