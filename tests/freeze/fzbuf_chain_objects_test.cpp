// The Fzbuf chain as the library's objects see it: the chunks a reset frees, counted by the
// platform layer; the dump, captured through its debug sink; and a copy out whose file write the
// fault injector fails.
#include <cstring>
#include <string>
#include <vector>

#include "fault_injection.h"
#include "freeze_fixture.h"
#include "platform/platform.h"
#include "temp_dir.h"

namespace stasis::test {
namespace {

using FzbufChain = FreezeHost;
constexpr std::uint32_t kChunkCapacity = STASIS_FZBUF_CHUNK_CAPACITY;

TEST_F(FzbufChain, ResetFreesEveryChainedChunkAndKeepsTheFirstChunksSettings) {
    const HostWord fzbuf = newFzbuf(50);
    auto *head = rec<StasisFzbuf>(fzbuf);
    const std::int64_t liveBefore = platform::liveChunkCount();
    const Bytes block = patternBytes(5 * kChunkCapacity, 1);
    StpFzbufPutBytes(head, block.data(), 0, static_cast<std::uint32_t>(block.size()));
    EXPECT_EQ(platform::liveChunkCount(), liveBefore + 5);
    StpFzbufSize(head);

    EXPECT_EQ(StpFzbufMisc(head, 2, 0), 0u);
    EXPECT_EQ(platform::liveChunkCount(), liveBefore);
    EXPECT_EQ(StpFzbufSize(head), 0u);
    EXPECT_EQ(+head->capacity, 50);
    EXPECT_EQ(+head->chunkSize, 32000);
    EXPECT_EQ(+head->next, 0u);
    EXPECT_EQ(+head->current, 0u);

    // Reset directly: `result` keeps its value.
    StpFzbufPutBytes(head, block.data(), 0, 100);
    StpFzbufSize(head);
    StpFzbufReset(head);
    EXPECT_EQ(+head->result, 100u);
    EXPECT_EQ(platform::liveChunkCount(), liveBefore);

    // Appending starts over in the first chunk.
    StpFzbufPutBytes(head, block.data(), 0, 40);
    EXPECT_EQ(+head->used, 40);
    EXPECT_EQ(+head->next, 0u);
}

// A reset lets its chunks go with only their head and content cleared on reuse (the rest was never
// written): every chained chunk is still handed out zero-filled, however the chunks were used.
TEST_F(FzbufChain, ChainedChunksComeBackZeroFilledAfterAResetWhateverTheyHeld) {
    platform::releaseCachedChunks();
    const HostWord fzbuf = newFzbuf(16);
    auto *head = rec<StasisFzbuf>(fzbuf);
    auto chainedChunksAreZeroBeyondTheirContent = [head] {
        for (std::uint32_t address = head->next; address != 0;) {
            const auto *chunk = reinterpret_cast<const StasisFzbuf *>(static_cast<std::uintptr_t>(address));
            const auto *data = reinterpret_cast<const std::uint8_t *>(chunk) + STASIS_FZBUF_HEAD_SIZE;
            for (std::uint32_t i = chunk->used; i < chunk->capacity; ++i)
                if (data[i] != 0) return false;
            address = chunk->next;
        }
        return true;
    };
    // Chunks filled whole, then partly, then by reservations of which the last did not fit.
    const Bytes full = patternBytes(3 * kChunkCapacity + 16, 7);
    StpFzbufPutBytes(head, full.data(), 0, static_cast<std::uint32_t>(full.size()));
    StpFzbufReset(head);
    StpFzbufPutBytes(head, full.data(), 0, 16 + kChunkCapacity / 2);
    ASSERT_NE(StpFzbufAssumePut(head, 1000), nullptr);
    std::memset(StpFzbufAssumePut(head, kChunkCapacity), 0xEE, kChunkCapacity);
    StpFzbufReset(head);
    for (int round = 0; round < 3; ++round) {
        const Bytes some = patternBytes(16 + 5 + round * 3000, 9);
        StpFzbufPutBytes(head, some.data(), 0, static_cast<std::uint32_t>(some.size()));
        ASSERT_NE(+head->next, 0u);
        EXPECT_TRUE(chainedChunksAreZeroBeyondTheirContent()) << round;
        EXPECT_EQ(StpFzbufSize(head), some.size());
        StpFzbufReset(head);
    }
    // The largest use: a chunk full to its last byte, then a fresh use of two bytes.
    StpFzbufPutBytes(head, full.data(), 0, 16 + kChunkCapacity);
    StpFzbufReset(head);
    StpFzbufPutBytes(head, full.data(), 0, 18);
    EXPECT_TRUE(chainedChunksAreZeroBeyondTheirContent());
    StpFzbufReset(head);
}

class DumpLines {
public:
    DumpLines() { platform::setDebugSink(&DumpLines::collect, this); }
    ~DumpLines() { platform::setDebugSink(nullptr, nullptr); }
    std::vector<std::string> lines;

private:
    static void collect(void *self, const char *line) {
        static_cast<DumpLines *>(self)->lines.emplace_back(line);
    }
};

TEST_F(FzbufChain, TheDumpShowsEachChunksUsedCountAndItsFirstTenBytes) {
    const HostWord fzbuf = newFzbuf(10);
    auto *head = rec<StasisFzbuf>(fzbuf);
    const Bytes first{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xAB, 0xCD};
    StpFzbufPutBytes(head, first.data(), 0, static_cast<std::uint32_t>(first.size()));
    DumpLines dump;
    EXPECT_EQ(StpFzbufMisc(head, 3, 0), 0u);
    EXPECT_EQ(dump.lines, (std::vector<std::string>{
                              "fz 010  . 01 02 03 04 05 . 06 07 08 09 0A\n",
                              "fz 002  . AB CD 00 00 00 . 00 00 00 00 00\n",
                          }));
}

TEST_F(FzbufChain, TheDumpShowsStaleBytesButNeverPassesTheDataArea) {
    const HostWord roomy = newFzbuf(12);
    StpFzbufPutBytes(rec<StasisFzbuf>(roomy), "\x11\x22\x33", 0, 3);
    StpFzbufReset(rec<StasisFzbuf>(roomy));
    const HostWord small = newFzbuf(7);  // bytes past its data area are poisoned under ASan
    StpFzbufPutBytes(rec<StasisFzbuf>(small), "\xF0\xF1\xF2\xF3\xF4\xF5\xF6", 0, 7);
    DumpLines dump;
    StpFzbufDump(rec<StasisFzbuf>(roomy));
    StpFzbufDump(rec<StasisFzbuf>(small));
    EXPECT_EQ(dump.lines, (std::vector<std::string>{
                              "fz 000  . 11 22 33 00 00 . 00 00 00 00 00\n",
                              "fz 007  . F0 F1 F2 F3 F4 . F5 F6\n",
                          }));
}

TEST_F(FzbufChain, CopyingOutPassesOnAFailedFileWrite) {
    TempDir dir;
    const Handle fd = openFile(dir.file("out"));
    const HostWord fsbuf = host.fsbufObject(16);
    StpFsbufInit(rec<StasisFsbuf>(fsbuf), fd);
    const HostWord fzbuf = newFzbuf(64);
    const Bytes content = patternBytes(64, 4);
    StpFzbufPutBytes(rec<StasisFzbuf>(fzbuf), content.data(), 0, 64);
    {
        FaultInjector faults;
        faults.failCallsFrom(FileCall::write, 1, 28 /* ENOSPC */);
        EXPECT_EQ(StpFzbufToFsbuf(rec<StasisFzbuf>(fzbuf), rec<StasisFsbuf>(fsbuf)), STASIS_E_WRITE);
    }
    EXPECT_EQ(StpFzbufToFsbuf(rec<StasisFzbuf>(fzbuf), rec<StasisFsbuf>(fsbuf)), 0);
    closeFile(fd);
}

}  // namespace
}  // namespace stasis::test
