#include "freeze/lost_bytes.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace stasis::freeze {

namespace {

// A mark is set exactly when memory has run out, so taking memory to keep it would be unwise:
// the marks live in a fixed table. A host keeps one Fzbuf per open database, so the table is far
// larger than any real need. Should it ever overflow, every Fzbuf counts as marked until the
// module is reset: refusing a sound write is better than accepting a damaged one.
constexpr std::size_t kMaxMarks = 64;
std::array<std::uint32_t, kMaxMarks> marks{};
std::size_t markCount = 0;
bool overflowed = false;

std::uint32_t keyOf(const StasisFzbuf *fzbuf) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(fzbuf));
}

std::uint32_t *findMark(const StasisFzbuf *fzbuf) {
    const auto end = marks.begin() + static_cast<std::ptrdiff_t>(markCount);
    const auto found = std::find(marks.begin(), end, keyOf(fzbuf));
    return found != end ? &*found : nullptr;
}

}  // namespace

namespace detail {

bool anyMarked = false;

bool isMarked(const StasisFzbuf *fzbuf) { return overflowed || findMark(fzbuf) != nullptr; }

}  // namespace detail

void markLostBytes(const StasisFzbuf *fzbuf) {
    if (findMark(fzbuf) != nullptr) return;
    detail::anyMarked = true;
    if (markCount == kMaxMarks) {
        overflowed = true;
        return;
    }
    marks[markCount++] = keyOf(fzbuf);
}

void forgetLostBytes(const StasisFzbuf *fzbuf) {
    // Every reset forgets its Fzbuf's mark, and almost always there is none to look for.
    if (!detail::anyMarked) return;
    if (std::uint32_t *mark = findMark(fzbuf)) {
        *mark = marks[markCount - 1];
        --markCount;
    }
    detail::anyMarked = markCount != 0 || overflowed;
}

void forgetAllLostBytes() {
    markCount = 0;
    overflowed = false;
    detail::anyMarked = false;
}

}  // namespace stasis::freeze
