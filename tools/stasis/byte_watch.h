// Watches one byte of a file while it lives: right after every write made to a file of its
// folder, the byte is read again through a handle of the watch's own, and each change is kept
// with the number of the write after which it was seen. The demo shows the save's two passes this
// way (byte 15 of the file head going 'W', then 'F') with nothing but the system's own calls.
//
// Linux's directory notification (fcntl F_NOTIFY, DN_MODIFY) sends this process a real-time
// signal for each write; the signal reaches the thread that writes as its write call returns,
// before its next write, so no change is missed however quickly the writes follow. The signal's
// handler does the read. One watch at a time per process, and the writes must be made on the
// thread that started the watch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stasis::tool {

class ByteWatch {
public:
    struct Change {
        int afterWrite;  // 1 for the first write seen
        int value;       // the byte, or -1 when it could not be read
    };

    ByteWatch(const std::string &path, std::uint64_t offset);
    ~ByteWatch();
    ByteWatch(const ByteWatch &) = delete;
    ByteWatch &operator=(const ByteWatch &) = delete;

    // "" while the watch works; otherwise why it could not start (nothing is then watched).
    const std::string &error() const { return error_; }
    // The byte when the watch started.
    int initial() const;
    // Writes seen so far, and the changes of the byte.
    int writes() const;
    std::vector<Change> changes() const;

private:
    std::string error_;
    bool started_ = false;
};

}  // namespace stasis::tool
