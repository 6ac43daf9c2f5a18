/*
 * Gives each test a freshly loaded library with the platform state reset and the reference host
 * bound, and notes how many chunks were live at the start. TearDown resets the platform again,
 * then resets every Fzbuf made through newFzbuf. Where the chunk count is known, it checks that
 * the count is back to its starting value. The chain helpers follow each chunk's `next` word until
 * it is 0. They read a chunk's data from just after its head of STASIS_FZBUF_HEAD_SIZE bytes.
 */
#include "freeze_fixture.h"

#include "freeze_probe.h"
#include "library_under_test.h"

namespace stasis::test {

FreezeHost::FreezeHost() {
    freshLibrary();
    freeze_probe::resetPlatformTestState();
    host.bind();
    // May be empty when the count cannot be seen; the check in TearDown then does not run. A
    // starting count of 0 is still checked, because the test is on presence, not on the value.
    liveChunksAtStart_ = freeze_probe::liveChunks();
}

void FreezeHost::TearDown() {
    freeze_probe::resetPlatformTestState();
    // The platform is reset first, so test adjustments such as injected allocation failures do not
    // act on these resets.
    for (HostWord fzbuf : fzbufs_) StpFzbufReset(rec<StasisFzbuf>(fzbuf));
    if (liveChunksAtStart_) {
        EXPECT_EQ(freeze_probe::liveChunks(), liveChunksAtStart_) << "chunks outlived their reset";
    }
}

FreezeHost::~FreezeHost() { releaseLibrary(); }

HostWord FreezeHost::newFzbuf(std::uint32_t capacity) {
    const HostWord fzbuf = host.fzbufObject(capacity);
    StpFzbufMisc(rec<StasisFzbuf>(fzbuf), 1, 0);
    fzbufs_.push_back(fzbuf);
    return fzbuf;
}

HostWord FreezeHost::memoryStream(const Bytes &bytes, std::uint32_t spare) {
    // With `spare` 0 the buffer ends exactly at the data, so any read past it leaves the host
    // object.
    const HostWord fsbuf = host.fsbufObject(static_cast<std::uint32_t>(bytes.size()) + spare);
    auto *record = rec<StasisFsbuf>(fsbuf);
    StpFsbufInit(record, 0);
    if (!bytes.empty()) {
        EXPECT_EQ(StpFsbufPutBytes(record, bytes.data(), 0, static_cast<std::uint32_t>(bytes.size())), 0);
    }
    EXPECT_EQ(StpFsbufSetPos(record, 0), 0);
    return fsbuf;
}

HostWord FreezeHost::primitive(HostWord target, std::int32_t number, HostWord operandA) {
    return StpPrim1Glue(receiverFor(target), context, 0, 0, 0, operandA, refhost::tagged(number));
}

HostWord FreezeHost::receiverFor(HostWord target) {
    auto found = receivers_.find(target);
    // The first call for a target makes its receiver; later calls reuse it.
    if (found == receivers_.end()) found = receivers_.emplace(target, host.receiver(status, target)).first;
    return found->second;
}

std::vector<StasisFzbuf *> FreezeHost::chainOf(HostWord fzbuf) {
    std::vector<StasisFzbuf *> chain{rec<StasisFzbuf>(fzbuf)};
    for (std::uint32_t next = chain.back()->next; next != 0; next = chain.back()->next)
        chain.push_back(refhost::recordOf<StasisFzbuf>(next));
    return chain;
}

Bytes FreezeHost::contentOf(HostWord fzbuf) {
    Bytes content;
    for (StasisFzbuf *chunk : chainOf(fzbuf)) {
        const auto *data = reinterpret_cast<const std::uint8_t *>(chunk) + STASIS_FZBUF_HEAD_SIZE;
        content.insert(content.end(), data, data + chunk->used);
    }
    return content;
}

void FreezeHost::expectSoundChain(HostWord fzbuf) {
    const auto chain = chainOf(fzbuf);
    StasisFzbuf *first = chain.front();
    EXPECT_EQ(+first->hMem, 0u);
    // While the first chunk is alone its `current` is 0; otherwise it names the last chunk, where
    // appends go.
    EXPECT_EQ(+first->current, chain.size() == 1 ? 0u : wordOf(chain.back()));
    for (std::size_t i = 0; i < chain.size(); ++i) {
        EXPECT_LE(+chain[i]->used, +chain[i]->capacity) << "chunk " << i;
        // The first chunk is skipped here because its capacity comes from newFzbuf and it has no
        // handle.
        if (i == 0) continue;
        EXPECT_EQ(+chain[i]->capacity, STASIS_FZBUF_CHUNK_CAPACITY) << "chunk " << i;
        EXPECT_EQ(+chain[i]->chunkSize, STASIS_FZBUF_CHUNK_SIZE) << "chunk " << i;
        EXPECT_NE(+chain[i]->hMem, 0u) << "chunk " << i;
    }
    EXPECT_EQ(StpFzbufSize(first), contentOf(fzbuf).size());
}

Bytes FreezeHost::restOf(HostWord fsbuf) {
    const auto *record = rec<StasisFsbuf>(fsbuf);
    const auto *buffer = reinterpret_cast<const std::uint8_t *>(record) + STASIS_FSBUF_HEAD_SIZE;
    // The bytes from the position `cur` up to `valid`.
    return Bytes(buffer + record->cur, buffer + record->valid);
}

Bytes patternBytes(std::size_t count, std::uint32_t seed) {
    Bytes bytes(count);
    // Multiplying by an odd constant spreads the seed; the +1 keeps seed 0 from a zero state,
    // which the xorshift steps would leave at zero forever.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto &b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

}  // namespace stasis::test
