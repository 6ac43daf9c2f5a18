// StpFsbufDump: one debug line with the record's positions and its first ten buffer bytes, e.g.
//
//     fb 0000 0012 012 v100 * . 41 42 43 44 45 . 46 47 48 49 4A
//
// bufPos, stream position, cur, valid, '*' when dirty, then buffer offsets 0-4 and 5-9 (only
// those below the capacity), whatever cur and valid are. The numbers print as signed 32-bit
// values on every target: a position above 2 GiB prints negative.
#include <cstdio>

#include "fsbuf/fsbuf.h"
#include "platform/platform.h"

namespace {

constexpr std::uint32_t kBytesPerGroup = 5;
constexpr std::uint32_t kGroups = 2;

// Appends to a fixed line buffer; snprintf never writes past its end, and `used` stops there.
class Line {
public:
    template <typename... Args>
    void append(const char *format, Args... args) {
        if (used_ >= sizeof text_) return;
        const int n = std::snprintf(text_ + used_, sizeof text_ - used_, format, args...);
        if (n > 0) used_ += static_cast<std::size_t>(n);
    }
    const char *text() const { return text_; }

private:
    char text_[128] = {};
    std::size_t used_ = 0;
};

long asSigned(std::uint32_t v) { return static_cast<long>(static_cast<std::int32_t>(v)); }

}  // namespace

extern "C" void STASIS_STDCALL StpFsbufDump(StasisFsbuf *fsbuf) {
    using stasis::fsbuf::bufferOf;
    Line line;
    line.append("fb %04li %04li %03i v%03i %c", asSigned(fsbuf->bufPos),
                asSigned(fsbuf->bufPos + fsbuf->cur), static_cast<int>(static_cast<std::int32_t>(fsbuf->cur)),
                static_cast<int>(static_cast<std::int32_t>(fsbuf->valid)), fsbuf->dirtyLen != 0 ? '*' : '-');
    for (std::uint32_t group = 0; group < kGroups; ++group) {
        line.append(" .");
        for (std::uint32_t i = group * kBytesPerGroup; i < (group + 1) * kBytesPerGroup; ++i)
            if (i < fsbuf->capacity) line.append(" %02X", static_cast<unsigned>(bufferOf(fsbuf)[i]));
    }
    line.append("\n");
    stasis::platform::debugOutput(line.text());
}
