// A library bound to a fresh reference host, with helpers to make Fzbufs and memory-only Fsbufs,
// call primitives as the host does, and read an Fzbuf's chain back through its public head.
// Every Fzbuf made here is reset when the test ends, and, where the suite links the library's
// objects, the test fails if chunk memory is still live afterwards: LeakSanitizer does not see
// chunk memory, and the shipped binary does not tell (freeze_probe.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "refhost/ref_host.h"
#include "stasis32v45.h"

namespace stasis::test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kModeOpen = 0x0001;
inline constexpr std::uint16_t kModeReadOnly = 0x0002;
inline constexpr std::uint16_t kModeInFreeze = 0x0010;

class FreezeHost : public ::testing::Test {
protected:
    FreezeHost();
    ~FreezeHost() override;
    void TearDown() override;

    // An Fzbuf whose first chunk holds `capacity` data bytes, initialised by sub-command 1.
    HostWord newFzbuf(std::uint32_t capacity);
    // A memory-only Fsbuf holding `bytes` at positions 0.., positioned at 0, with `spare` more
    // buffer bytes behind them.
    HostWord memoryStream(const Bytes &bytes, std::uint32_t spare = 0);

    // Runs primitive `number` on a receiver for `target`, as the host does. One receiver is made
    // per target and kept.
    HostWord primitive(HostWord target, std::int32_t number, HostWord operandA = 0);
    HostWord receiverFor(HostWord target);

    // The content: the first `used` bytes of each chunk, in chain order.
    static Bytes contentOf(HostWord fzbuf);
    // The chunks in chain order, the first chunk included.
    static std::vector<StasisFzbuf *> chainOf(HostWord fzbuf);
    // Checks what must hold of every chain: `used` within `capacity`, chained chunks of the
    // standard size with a handle, appends going to the last chunk.
    static void expectSoundChain(HostWord fzbuf);
    // Bytes left in a memory-only stream from its position on.
    static Bytes restOf(HostWord fsbuf);

    refhost::RefHost host;
    HostWord status = host.statusRecord(kModeOpen);
    HostWord context = host.contextObject();
    StasisStatusRecord &statusRecord = *refhost::recordOf<StasisStatusRecord>(status);

private:
    std::vector<HostWord> fzbufs_;
    std::map<HostWord, HostWord> receivers_;
    std::optional<std::int64_t> liveChunksAtStart_;
};

template <typename Record>
Record *rec(HostWord object) {
    return refhost::recordOf<Record>(object);
}

// The 32-bit word that names a chunk or a host object.
inline std::uint32_t wordOf(const void *p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Deterministic pseudo-random bytes.
Bytes patternBytes(std::size_t count, std::uint32_t seed);

}  // namespace stasis::test
