// The Fzbuf chain: the first chunk in the host's object, chained chunks, appends of every kind
// across chunk boundaries, reservations, size, sub-commands and copying out. (The chunks a reset
// frees, the dump and a failed file write are in fzbuf_chain_objects_test.cpp.)
#include <algorithm>
#include <cstring>
#include <random>

#include "freeze_fixture.h"

namespace stasis::test {
namespace {

using FzbufChain = FreezeHost;
constexpr std::uint32_t kChunkCapacity = STASIS_FZBUF_CHUNK_CAPACITY;

struct InitCase {
    std::uint32_t objectBytes;
    bool countsExtraByte;
    std::uint16_t capacity;
};

TEST_F(FzbufChain, InitialisationTakesTheFirstChunksCapacityFromTheHostObject) {
    const InitCase cases[] = {
        {22, false, 0},
        {23, false, 1},
        {122, false, 100},
        {122, true, 100},       // the size field counts one byte more than the object holds
        {65557, false, 65535},  // the largest the head can describe
        {70000, false, 65535},  // larger: what 16 bits can describe, not a wrapped-round size
    };
    for (const InitCase &c : cases) {
        const HostWord object = host.byteObject(c.objectBytes, c.countsExtraByte);
        auto *head = rec<StasisFzbuf>(object);
        std::memset(head, 0xEE, STASIS_FZBUF_HEAD_SIZE);  // whatever the host left there
        EXPECT_EQ(StpFzbufMisc(head, 1, 0), 0u);
        EXPECT_EQ(+head->used, 0);
        EXPECT_EQ(+head->capacity, c.capacity) << c.objectBytes;
        EXPECT_EQ(+head->chunkSize, 32000);
        EXPECT_EQ(+head->hMem, 0u);
        EXPECT_EQ(+head->current, 0u);
        EXPECT_EQ(+head->next, 0u);
        EXPECT_EQ(+head->result, 0u);
    }
}

TEST_F(FzbufChain, AnObjectTooSmallForTheHeadIsLeftUntouched) {
    const HostWord object = host.byteObject(21);  // bytes past it are poisoned under ASan
    std::memset(rec<std::uint8_t>(object), 0xAB, 21);
    EXPECT_EQ(StpFzbufMisc(rec<StasisFzbuf>(object), 1, 0), 0u);
    EXPECT_EQ(StpFzbufInit(rec<StasisFzbuf>(object), 0), rec<StasisFzbuf>(object));
    for (std::uint32_t i = 0; i < 21; ++i) EXPECT_EQ(rec<std::uint8_t>(object)[i], 0xAB) << i;
}

TEST_F(FzbufChain, AFirstChunkWithoutRoomChainsAChunkForTheFirstByte) {
    const HostWord fzbuf = newFzbuf(0);
    EXPECT_EQ(primitive(fzbuf, 262, refhost::tagged(0x1A5)), receiverFor(fzbuf));
    EXPECT_EQ(primitive(fzbuf, 262, refhost::tagged(-1)), receiverFor(fzbuf));
    const auto *head = rec<StasisFzbuf>(fzbuf);
    EXPECT_NE(+head->next, 0u);
    EXPECT_EQ(+head->current, +head->next);
    EXPECT_EQ(contentOf(fzbuf), (Bytes{0xA5, 0xFF}));  // the low 8 bits of each operand
    expectSoundChain(fzbuf);
}

// Appends of every kind in a random order, against a model of the content and of the room left
// in the current chunk: blocks split byte-exactly at chunk ends, reservations that do not fit
// open a new chunk and leave the old chunk's rest out of the content.
TEST_F(FzbufChain, MixedAppendsKeepTheContentAcrossChunkBoundaries) {
    for (std::uint32_t firstCapacity : {0u, 3u, 100u, 40000u}) {
        SCOPED_TRACE(firstCapacity);
        const HostWord fzbuf = newFzbuf(firstCapacity);
        auto *head = rec<StasisFzbuf>(fzbuf);
        Bytes expected;
        std::uint32_t room = firstCapacity;
        std::size_t chunks = 1;
        auto modelAppend = [&](const Bytes &bytes) {
            expected.insert(expected.end(), bytes.begin(), bytes.end());
            std::size_t left = bytes.size();
            for (;;) {
                const std::size_t piece = std::min<std::size_t>(left, room);
                room -= static_cast<std::uint32_t>(piece);
                left -= piece;
                if (left == 0) break;
                ++chunks;
                room = kChunkCapacity;
            }
        };

        std::mt19937 random(firstCapacity + 7);
        for (int step = 0; step < 150; ++step) {
            const auto seed = static_cast<std::uint32_t>(random());
            switch (random() % 4) {
            case 0: {
                const Bytes one = patternBytes(1, seed);
                StpFzbufPutByte(head, one[0] | 0x300u);
                modelAppend(one);
                break;
            }
            case 1: {  // a block read from an offset into the source
                const Bytes source = patternBytes(16 + random() % 70000, seed);
                const std::uint32_t offset = 16;
                StpFzbufPutBytes(head, source.data(), offset,
                                 static_cast<std::uint32_t>(source.size()) - offset);
                modelAppend(Bytes(source.begin() + offset, source.end()));
                break;
            }
            case 2: {
                const auto count = static_cast<std::uint32_t>(random() % 33000);
                std::uint8_t *reserved = StpFzbufAssumePut(head, count);
                if (room < count) {
                    ++chunks;
                    room = kChunkCapacity;
                }
                if (count > room) {
                    EXPECT_EQ(reserved, nullptr) << count;
                    break;
                }
                ASSERT_NE(reserved, nullptr) << count;
                const Bytes fill = patternBytes(count, seed);
                std::copy(fill.begin(), fill.end(), reserved);
                room -= count;
                expected.insert(expected.end(), fill.begin(), fill.end());
                break;
            }
            default: {
                const Bytes bytes = patternBytes(random() % 100000, seed);
                const HostWord object = host.byteObject(
                    std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
                EXPECT_EQ(primitive(fzbuf, 263, object), receiverFor(fzbuf));
                modelAppend(bytes);
                break;
            }
            }
            ASSERT_EQ(chainOf(fzbuf).size(), chunks) << "step " << step;
        }
        EXPECT_EQ(contentOf(fzbuf), expected);
        EXPECT_EQ(StpFzbufSize(head), expected.size());
        EXPECT_EQ(+head->result, expected.size());
        expectSoundChain(fzbuf);
    }
}

TEST_F(FzbufChain, AReservationThatDoesNotFitOpensAChunkAndLeavesTheRestOutOfTheContent) {
    const HostWord fzbuf = newFzbuf(3);
    auto *head = rec<StasisFzbuf>(fzbuf);
    std::uint8_t *reserved = StpFzbufAssumePut(head, 4);
    ASSERT_NE(+head->current, 0u);
    EXPECT_EQ(reserved, reinterpret_cast<std::uint8_t *>(refhost::recordOf<StasisFzbuf>(+head->current)) +
                            STASIS_FZBUF_HEAD_SIZE);
    std::memcpy(reserved, "\x01\x02\x03\x04", 4);
    EXPECT_EQ(StpFzbufSize(head), 4u);
    EXPECT_EQ(contentOf(fzbuf), (Bytes{1, 2, 3, 4}));

    // The count is 16 bits: 0x10002 reserves 2 bytes.
    ASSERT_NE(StpFzbufAssumePut(head, 0x10002), nullptr);
    EXPECT_EQ(StpFzbufSize(head), 6u);

    // More than a chunk can hold: an empty chunk is added and nothing is reserved.
    EXPECT_EQ(StpFzbufAssumePut(head, kChunkCapacity + 1), nullptr);
    EXPECT_EQ(chainOf(fzbuf).size(), 3u);
    EXPECT_EQ(StpFzbufSize(head), 6u);
    // A whole chunk's worth fits the fresh chunk exactly.
    EXPECT_NE(StpFzbufAssumePut(head, kChunkCapacity), nullptr);
    EXPECT_EQ(chainOf(fzbuf).size(), 3u);
    expectSoundChain(fzbuf);
}

// The first chunk's head lies in the host's object, where the host may write anything. Whatever
// capacity or count it writes there, appends, reservations, the size and the copy out keep to the
// object: the first chunk holds what the object has room for, the rest goes to chained chunks,
// and the object behind it is never written.
TEST_F(FzbufChain, AHeadTheHostRewroteKeepsEveryByteInsideTheObject) {
    const HostWord fzbuf = newFzbuf(16);
    const HostWord neighbour = host.byteObject(64);  // the object the heap puts right behind it
    auto *head = rec<StasisFzbuf>(fzbuf);
    std::uint8_t *neighbourBytes = rec<std::uint8_t>(neighbour);
    std::memset(neighbourBytes, 0xEE, 64);

    head->capacity = 0xFFFF;
    head->used = 10;
    const Bytes appended = patternBytes(100, 7);
    StpFzbufPutBytes(head, appended.data(), 0, static_cast<std::uint32_t>(appended.size()));
    std::uint8_t *reserved = StpFzbufAssumePut(head, 4);
    ASSERT_NE(reserved, nullptr);
    std::memset(reserved, 0x44, 4);
    EXPECT_EQ(Bytes(neighbourBytes, neighbourBytes + 64), Bytes(64, 0xEE));
    EXPECT_EQ(head->used, 16u) << "the first chunk filled up to the object's end";
    EXPECT_EQ(StpFzbufSize(head), 10u + 100u + 4u);

    // The host carries on: the content goes out whole and in order.
    const HostWord stream = memoryStream({}, 200);
    ASSERT_EQ(StpFzbufToFsbuf(head, rec<StasisFsbuf>(stream)), 0);
    // Ten zero bytes, the appended ones, then the four reserved ones.
    Bytes expected(10 + appended.size() + 4, 0x44);
    std::fill_n(expected.begin(), 10, std::uint8_t{0});
    std::copy(appended.begin(), appended.end(), expected.begin() + 10);
    const std::uint8_t *written = rec<std::uint8_t>(stream) + STASIS_FSBUF_HEAD_SIZE;
    EXPECT_EQ(StpFsbufGetPos(rec<StasisFsbuf>(stream)), expected.size());
    EXPECT_EQ(Bytes(written, written + expected.size()), expected);

    // A count past the object's end counts, and copies out, only the object's bytes.
    StpFzbufReset(head);
    head->capacity = 0xFFFF;
    head->used = 0xFFF0;
    EXPECT_EQ(StpFzbufSize(head), 16u);
    const HostWord second = memoryStream({}, 64);
    ASSERT_EQ(StpFzbufToFsbuf(head, rec<StasisFsbuf>(second)), 0);
    EXPECT_EQ(StpFsbufGetPos(rec<StasisFsbuf>(second)), 16u);
    StpFzbufPutByte(head, 1);  // no room left in the object: the byte starts a chained chunk
    EXPECT_EQ(chainOf(fzbuf).size(), 2u);
    EXPECT_EQ(Bytes(neighbourBytes, neighbourBytes + 64), Bytes(64, 0xEE));
}

TEST_F(FzbufChain, HugeObjectsAppendTheirByteCountWhateverTheirHeaderForm) {
    struct Case {
        std::uint32_t bytes;
        bool countsExtraByte;
        bool longForm;
    };
    const Case cases[] = {
        {2 * 32768 + 100, false, false},  // pieces of 32768, 32768 and 100
        {2 * 32768, false, false},        // whole pieces only
        {200, true, false},               // the size field says 201: one byte more than held
        {9, false, true},                 // a small object in the long size form
        {0, false, false},
    };
    for (const Case &c : cases) {
        const HostWord fzbuf = newFzbuf(10);
        const HostWord object = host.byteObject(c.bytes, c.countsExtraByte, c.longForm);
        const std::uint32_t held = c.bytes;
        const Bytes bytes = patternBytes(held, c.bytes);
        std::copy(bytes.begin(), bytes.end(), rec<std::uint8_t>(object));
        StpFzbufPutHuge(rec<StasisFzbuf>(fzbuf), object);
        EXPECT_EQ(StpFzbufSize(rec<StasisFzbuf>(fzbuf)), held) << c.bytes;
        EXPECT_EQ(contentOf(fzbuf), bytes) << c.bytes;
        expectSoundChain(fzbuf);
    }
}

TEST_F(FzbufChain, PrimitivePutHugeRefusesASmallIntegerAndAppendsNothing) {
    const HostWord fzbuf = newFzbuf(10);
    EXPECT_EQ(primitive(fzbuf, 263, refhost::tagged(5)), context);
    EXPECT_EQ(statusRecord.code, STASIS_E_BAD_ARGUMENT);
    StpFzbufPutHuge(rec<StasisFzbuf>(fzbuf), refhost::tagged(5));  // the export itself: nothing
    EXPECT_EQ(StpFzbufSize(rec<StasisFzbuf>(fzbuf)), 0u);
}

TEST_F(FzbufChain, MiscSubCommandsAnswerAndStoreTheirResult) {
    const HostWord fzbuf = newFzbuf(100);
    auto *head = rec<StasisFzbuf>(fzbuf);
    StpFzbufPutBytes(head, patternBytes(300, 2).data(), 0, 300);
    struct Case {
        std::uint32_t subCommand;
        std::uint32_t result;
    };
    const Case cases[] = {
        {5, 300},       {4, 22},  {0, 0}, {9, 0}, {0xFFFFFFFFu, 0},
        {0x10004, 22},  // sub-commands are 16 bits
        {0x8005, 0},    // negative as 16 bits
    };
    for (const Case &c : cases) {
        head->result = 0xDEAD;
        EXPECT_EQ(StpFzbufMisc(head, c.subCommand, 0x1234), c.result) << c.subCommand;
        EXPECT_EQ(+head->result, c.result) << c.subCommand;
    }
    EXPECT_EQ(StpFzbufSize(head), 300u);  // none of them changed the content
}

TEST_F(FzbufChain, CopyingOutWritesTheWholeContentInOrderAndKeepsIt) {
    const HostWord fzbuf = newFzbuf(5);
    auto *head = rec<StasisFzbuf>(fzbuf);
    const Bytes content = patternBytes(3 * kChunkCapacity + 17, 3);
    StpFzbufPutBytes(head, content.data(), 0, static_cast<std::uint32_t>(content.size()));

    const HostWord target = memoryStream(Bytes{0xEE, 0xEE}, static_cast<std::uint32_t>(content.size()));
    StpFsbufSetPos(rec<StasisFsbuf>(target), 2);  // written at the stream's position
    EXPECT_EQ(StpFzbufToFsbuf(head, rec<StasisFsbuf>(target)), 0);
    StpFsbufSetPos(rec<StasisFsbuf>(target), 2);
    EXPECT_EQ(restOf(target), content);
    EXPECT_EQ(contentOf(fzbuf), content);

    // A stream without room: the first failing status comes back (a memory-only stream refuses
    // a block past its buffer with -2); what fitted before it stays written.
    const HostWord tooSmall = memoryStream(Bytes{}, 10);
    EXPECT_EQ(StpFzbufToFsbuf(head, rec<StasisFsbuf>(tooSmall)), STASIS_E_WRITE);
    StpFsbufSetPos(rec<StasisFsbuf>(tooSmall), 0);
    EXPECT_EQ(restOf(tooSmall), Bytes(content.begin(), content.begin() + 5));
}

}  // namespace
}  // namespace stasis::test
