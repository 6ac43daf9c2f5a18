// When chunk memory runs out: appends keep what fitted and never write outside a chunk, the size
// tells the truth, the Fzbuf is marked until its reset, a freeze that lost bytes answers false,
// and nothing cut short is copied out to a stream or a file.
#include "freeze/lost_bytes.h"
#include "freeze_fixture.h"
#include "platform/platform.h"
#include "temp_dir.h"

namespace stasis::test {
namespace {

using LostBytes = FreezeHost;
constexpr std::uint32_t kChunkCapacity = STASIS_FZBUF_CHUNK_CAPACITY;

struct LossCase {
    const char *what;
    std::uint64_t failFromAllocation;  // 1: no chunk at all can be had
    void (*append)(StasisFzbuf *fzbuf, const Bytes &bytes);
    std::uint32_t appended;            // bytes offered
    std::uint32_t kept;                // bytes in the content afterwards
};

void putBytes(StasisFzbuf *f, const Bytes &b) {
    StpFzbufPutBytes(f, b.data(), 0, static_cast<std::uint32_t>(b.size()));
}
void putEachByte(StasisFzbuf *f, const Bytes &b) {
    for (std::uint8_t byte : b) StpFzbufPutByte(f, byte);
}

TEST_F(LostBytes, AppendsKeepWhatFittedAndTheSizeTellsTheTruth) {
    const std::uint32_t first = 10;
    const LossCase cases[] = {
        {"bytes, no chunk", 1, putEachByte, 25, first},
        {"block, no chunk", 1, putBytes, 25, first},
        {"block, two chunks then none", 3, putBytes, 100000, first + 2 * kChunkCapacity},
        {"bytes, one chunk then none", 2, putEachByte, first + kChunkCapacity + 5, first + kChunkCapacity},
    };
    for (const LossCase &c : cases) {
        SCOPED_TRACE(c.what);
        const HostWord fzbuf = newFzbuf(first);
        auto *head = rec<StasisFzbuf>(fzbuf);
        const Bytes bytes = patternBytes(c.appended, c.appended);
        platform::failAllocationsFrom(c.failFromAllocation);
        c.append(head, bytes);
        platform::failAllocationsFrom(0);

        EXPECT_EQ(StpFzbufSize(head), c.kept);
        EXPECT_EQ(contentOf(fzbuf), Bytes(bytes.begin(), bytes.begin() + c.kept));
        expectSoundChain(fzbuf);
        EXPECT_TRUE(freeze::lostBytes(head));

        StpFzbufReset(head);
        EXPECT_FALSE(freeze::lostBytes(head));
    }
}

TEST_F(LostBytes, AFreezeCutShortAnswersFalseAndTheMarkLastsUntilReset) {
    const HostWord fzbuf = newFzbuf(2);
    auto *head = rec<StasisFzbuf>(fzbuf);
    const HostWord other = newFzbuf(2);

    platform::failAllocationsFrom(1);
    EXPECT_EQ(primitive(fzbuf, 265, refhost::tagged(1 << 24)), host.falseObject());
    EXPECT_EQ(contentOf(fzbuf), (Bytes{0xF1, 0x01}));  // the rest had nowhere to go
    EXPECT_EQ(statusRecord.code, 0);
    // A value that fits whole still answers false: the content before it is damaged.
    StpFzbufReset(head);
    EXPECT_EQ(primitive(fzbuf, 265, refhost::tagged(5)), host.trueObject());
    EXPECT_EQ(primitive(fzbuf, 265, refhost::tagged(100)), host.falseObject());
    platform::failAllocationsFrom(0);
    EXPECT_EQ(primitive(fzbuf, 265, refhost::tagged(6)), host.falseObject());
    // Another Fzbuf is not affected.
    EXPECT_EQ(primitive(other, 265, refhost::tagged(6)), host.trueObject());
    EXPECT_FALSE(freeze::lostBytes(rec<StasisFzbuf>(other)));

    // Ending a transaction while keeping the buffer keeps the mark; clearing it forgets it.
    statusRecord.mode = kModeOpen;
    primitive(fzbuf, 264, refhost::tagged(2));
    primitive(fzbuf, 264, refhost::tagged(3));
    EXPECT_TRUE(freeze::lostBytes(head));
    primitive(fzbuf, 264, refhost::tagged(1));
    EXPECT_FALSE(freeze::lostBytes(head));
    EXPECT_EQ(primitive(fzbuf, 265, refhost::tagged(100)), host.trueObject());

    // Initialising the object again forgets it too.
    platform::failAllocationsFrom(1);
    StpFzbufPutBytes(head, "abcdef", 0, 6);
    platform::failAllocationsFrom(0);
    EXPECT_TRUE(freeze::lostBytes(head));
    StpFzbufMisc(head, 1, 0);
    EXPECT_FALSE(freeze::lostBytes(head));
}

TEST_F(LostBytes, AReservationWithoutMemoryAnswersNullAndLosesNothing) {
    const HostWord fzbuf = newFzbuf(3);
    auto *head = rec<StasisFzbuf>(fzbuf);
    platform::failAllocationsFrom(1);
    EXPECT_EQ(StpFzbufAssumePut(head, 4), nullptr);
    EXPECT_NE(StpFzbufAssumePut(head, 3), nullptr);  // what fits the chunk is still reserved
    platform::failAllocationsFrom(0);
    EXPECT_EQ(StpFzbufSize(head), 3u);
    EXPECT_FALSE(freeze::lostBytes(head));  // the caller was told; nothing went missing silently
}

TEST_F(LostBytes, ContentCutShortNeverReachesAStreamOrAFile) {
    TempDir dir;
    const Handle fd = openFile(dir.file("db"));
    const HostWord file = host.fsbufObject(64);
    auto *stream = rec<StasisFsbuf>(file);
    StpFsbufInit(stream, fd);
    const HostWord memory = memoryStream({}, 100);

    const HostWord fzbuf = newFzbuf(4);
    auto *head = rec<StasisFzbuf>(fzbuf);
    statusRecord.mode = kModeOpen;
    ASSERT_EQ(primitive(fzbuf, 264, refhost::tagged(0)), refhost::tagged(0));
    platform::failAllocationsFrom(1);
    primitive(fzbuf, 262, refhost::tagged(0x41));
    EXPECT_EQ(primitive(fzbuf, 265, refhost::tagged(-70000)), host.falseObject());
    platform::failAllocationsFrom(0);
    primitive(fzbuf, 264, refhost::tagged(3));

    EXPECT_EQ(StpFzbufToFsbuf(head, stream), STASIS_E_WRITE);
    EXPECT_EQ(StpFzbufToFsbuf(head, rec<StasisFsbuf>(memory)), STASIS_E_WRITE);
    EXPECT_EQ(StpFsbufFlush(stream), 0);
    EXPECT_EQ(StpFsbufSize(stream), 0u) << "nothing of the damaged value went to the file";
    EXPECT_EQ(+rec<StasisFsbuf>(memory)->valid, 0u);

    // After the reset the same Fzbuf writes whole values again.
    primitive(fzbuf, 264, refhost::tagged(0));
    EXPECT_EQ(primitive(fzbuf, 265, refhost::tagged(-70000)), host.trueObject());
    EXPECT_EQ(StpFzbufToFsbuf(head, stream), 0);
    EXPECT_EQ(StpFsbufFlush(stream), 0);
    EXPECT_EQ(StpFsbufSize(stream), 4u);
    closeFile(fd);
}

}  // namespace
}  // namespace stasis::test
