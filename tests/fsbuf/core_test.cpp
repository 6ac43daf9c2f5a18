// Binding, positioning, size, write-back and refill: what each leaves in the record and the file.
#include "fsbuf_fixture.h"

namespace stasis::fsbuf::test {
namespace {

TEST_F(FsbufTest, BindingResetsTheRecordAndSizesTheBufferFromTheObject) {
    writeFile(patternBytes(300));
    StasisFsbuf *fsbuf = bound(64);
    *fsbuf = StasisFsbuf{9, 9, 9, 9, 9, 9, 9, 77};
    EXPECT_EQ(StpFsbufInit(fsbuf, file.handle()), 28);
    EXPECT_EQ(fsbuf->hFile, file.handle());
    EXPECT_EQ(fsbuf->capacity, 64u);
    EXPECT_EQ(fsbuf->bufPos + fsbuf->cur + fsbuf->valid + fsbuf->dirtyStart + fsbuf->dirtyLen, 0u);
    EXPECT_EQ(fsbuf->lastError, 77u) << "binding leaves lastError alone";
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 0u);
    EXPECT_EQ(StpFsbufSize(fsbuf), 300u);

    // The host's size rules decide the capacity: the extra-byte flag and the long size form.
    auto *extra = refhost::recordOf<StasisFsbuf>(host.byteObject(28 + 40, true));
    StpFsbufInit(extra, 0);
    EXPECT_EQ(extra->capacity, 40u) << "the size field counts one byte more than the object holds";
    auto *longForm = refhost::recordOf<StasisFsbuf>(host.byteObject(28 + 1000, false, true));
    StpFsbufInit(longForm, 0);
    EXPECT_EQ(longForm->capacity, 1000u);
}

TEST_F(FsbufTest, GetByteAtTheEndOfTheFileReportsNoMoreData) {
    writeFile("xy");
    StasisFsbuf *fsbuf = bound(16);
    EXPECT_EQ(StpFsbufGetByte(fsbuf), 'x');
    EXPECT_EQ(StpFsbufGetByte(fsbuf), 'y');
    fsbuf->lastError = 5;
    EXPECT_EQ(StpFsbufGetByte(fsbuf), STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(fsbuf->lastError, 0u);
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 2u);
}

TEST_F(FsbufTest, SizeIsTheLargerOfTheFileAndTheBufferedEnd) {
    writeFile(patternBytes(50));
    StasisFsbuf *fsbuf = bound(64);
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 40), 0);
    for (char c : patternBytes(30)) ASSERT_EQ(StpFsbufPutByte(fsbuf, static_cast<std::uint8_t>(c)), 0);
    EXPECT_EQ(StpFsbufSize(fsbuf), 70u);
    EXPECT_EQ(fsbuf->dirtyLen, 0u) << "size writes back first";
    EXPECT_EQ(fileContents(), patternBytes(40) + patternBytes(30));

    StasisFsbuf *memory = memoryOnly(64);
    ASSERT_EQ(StpFsbufSetPos(memory, 20), 0);
    EXPECT_EQ(StpFsbufSize(memory), 20u);
}

// A stream positioned past the file's end reaches that position: the size (and sub-command 5) is
// the larger of the file's size and the end of the buffer, empty or not, so that a host that
// positions past the end (to leave room for a head, say) appends where it stands. Only a read that
// found nothing there leaves the end where the file ends (the case below).
TEST_F(FsbufTest, APositionPastTheEndCountsInTheSizeWhateverTheBufferHolds) {
    struct Case {
        const char *state;
        std::uint32_t fileBytes;
        void (*prepare)(StasisFsbuf *);
        std::uint32_t position;
        std::uint32_t size;
    };
    const Case cases[] = {
        {"fresh record, empty buffer", 10, [](StasisFsbuf *) {}, 100, 100},
        {"new empty file, room for a head", 0, [](StasisFsbuf *) {}, 32, 32},
        {"clean buffer holding the file", 10, [](StasisFsbuf *f) { ASSERT_GE(StpFsbufGetByte(f), 0); }, 100, 100},
        {"dirty buffer, written back by the move", 10, [](StasisFsbuf *f) { ASSERT_EQ(StpFsbufPutByte(f, 'z'), 0); },
         100, 100},
        {"emptied buffer", 10, [](StasisFsbuf *f) { ASSERT_EQ(StpFsbufEmpty(f), 0); }, 100, 100},
        {"inside the file", 10, [](StasisFsbuf *) {}, 4, 10},
        {"at the file's end", 10, [](StasisFsbuf *) {}, 10, 10},
        {"a read that found nothing, then positioned again", 10,
         [](StasisFsbuf *f) {
             ASSERT_EQ(StpFsbufSetPos(f, 60), 0);
             ASSERT_LT(StpFsbufGetByte(f), 0);
         },
         100, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        writeFile(patternBytes(c.fileBytes));
        StasisFsbuf *fsbuf = bound(64);
        c.prepare(fsbuf);
        ASSERT_EQ(StpFsbufSetPos(fsbuf, c.position), 0);
        EXPECT_EQ(StpFsbufSize(fsbuf), c.size);
        EXPECT_EQ(StpFsbufMisc(fsbuf, 5, 0), static_cast<std::int32_t>(c.size));
        EXPECT_EQ(StpFsbufGetPos(fsbuf), c.position);
        // The host carries on: a byte put there lands at the position, and the size follows it.
        ASSERT_EQ(StpFsbufPutByte(fsbuf, '#'), 0);
        ASSERT_EQ(StpFsbufFlush(fsbuf), 0);
        EXPECT_EQ(StpFsbufSize(fsbuf), std::max(c.size, c.position + 1));
        const std::string contents = fileContents();
        ASSERT_EQ(contents.size(), std::max(c.size, c.position + 1));
        EXPECT_EQ(contents[c.position], '#');
    }
}

// A position taken from a damaged record can lie far past the file's end. The failed read leaves
// the empty buffer there; the stream's end must still be the file's, or the next append (a value
// record, a stob record) would land gigabytes out and make a sparse file of that size.
TEST_F(FsbufTest, AReadPastTheEndLeavesTheStreamEndingWhereTheFileEnds) {
    writeFile(patternBytes(50));
    StasisFsbuf *fsbuf = bound(64);
    for (std::uint32_t far : {51u, 0x10000u, 0xF8DD0002u}) {
        SCOPED_TRACE(far);
        ASSERT_EQ(StpFsbufSetPos(fsbuf, far), 0);
        EXPECT_LT(StpFsbufGetByte(fsbuf), 0);
        EXPECT_EQ(StpFsbufSize(fsbuf), 50u);
    }
    // The host carries on: it appends at the end it was told and reads it all back.
    ASSERT_EQ(StpFsbufSetPos(fsbuf, StpFsbufSize(fsbuf)), 0);
    for (char c : patternBytes(5)) ASSERT_EQ(StpFsbufPutByte(fsbuf, static_cast<std::uint8_t>(c)), 0);
    ASSERT_EQ(StpFsbufFlush(fsbuf), 0);
    EXPECT_EQ(fileContents(), patternBytes(50) + patternBytes(5));
    EXPECT_EQ(StpFsbufSize(fsbuf), 55u);
}

TEST_F(FsbufTest, EmptyKeepsThePositionAndDropsTheBuffer) {
    writeFile(patternBytes(100));
    StasisFsbuf *fsbuf = bound(32);
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 10), 0);
    ASSERT_EQ(StpFsbufGetByte(fsbuf), 'K');
    ASSERT_EQ(StpFsbufPutByte(fsbuf, '#'), 0);
    ASSERT_EQ(StpFsbufEmpty(fsbuf), 0);
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 12u);
    EXPECT_EQ(fsbuf->bufPos, 12u);
    EXPECT_EQ(fsbuf->cur + fsbuf->valid + fsbuf->dirtyLen, 0u);
    EXPECT_EQ(fileContents().substr(10, 3), "K#M");
    EXPECT_EQ(StpFsbufGetByte(fsbuf), 'M');
}

TEST_F(FsbufTest, TruncateWritesBackCutsTheFileAndLeavesThePosition) {
    writeFile(patternBytes(100));
    StasisFsbuf *fsbuf = bound(32);
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 5), 0);
    ASSERT_EQ(StpFsbufPutByte(fsbuf, '#'), 0);
    EXPECT_EQ(StpFsbufTruncate(fsbuf, 20), 0);
    EXPECT_EQ(fileContents(), "ABCDE#" + patternBytes(14, 6));
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 6u);
    EXPECT_EQ(StpFsbufMisc(fsbuf, 10, 3), 0);
    EXPECT_EQ(fileContents(), "ABC");

    EXPECT_EQ(StpFsbufTruncate(memoryOnly(8), 0), STASIS_E_WRITE) << "no file to cut";
}

// After a cut the buffer holds nothing past the new end: the size, a read and an append agree
// with the file, wherever the buffer stood.
TEST_F(FsbufTest, TruncateDropsTheBufferedBytesPastTheNewEnd) {
    struct Case {
        const char *name;
        std::uint32_t bufferAt;  // where the buffered bytes start
        std::uint32_t cutAt;
    };
    const Case cases[] = {{"cut inside the buffer", 0, 10}, {"cut before the buffer", 40, 10},
                          {"cut at the buffer's start", 40, 40}, {"cut past the buffer", 0, 150}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(patternBytes(200));
        StasisFsbuf *fsbuf = bound(128);
        ASSERT_EQ(StpFsbufSetPos(fsbuf, c.bufferAt), 0);
        ASSERT_EQ(StpFsbufGetByte(fsbuf), patternBytes(1, c.bufferAt)[0]);  // 128 bytes buffered
        ASSERT_EQ(StpFsbufSetPos(fsbuf, c.bufferAt + 100), 0);

        ASSERT_EQ(StpFsbufTruncate(fsbuf, c.cutAt), 0);
        EXPECT_EQ(StpFsbufSize(fsbuf), c.cutAt);
        EXPECT_LE(StpFsbufGetPos(fsbuf), c.cutAt > c.bufferAt + 100 ? c.bufferAt + 100 : c.cutAt);
        ASSERT_EQ(StpFsbufSetPos(fsbuf, c.cutAt > 0 ? c.cutAt - 1 : 0), 0);
        EXPECT_EQ(StpFsbufGetByte(fsbuf), patternBytes(1, c.cutAt - 1)[0]);
        EXPECT_EQ(StpFsbufGetByte(fsbuf), STASIS_E_BAD_ARGUMENT) << "no byte past the end";

        // An append at the end lands right behind the last byte, leaving no hole.
        ASSERT_EQ(StpFsbufSetPos(fsbuf, StpFsbufSize(fsbuf)), 0);
        ASSERT_EQ(StpFsbufPutBytes(fsbuf, "tail", 0, 4), 0);
        ASSERT_EQ(StpFsbufFlush(fsbuf), 0);
        EXPECT_EQ(fileContents(), patternBytes(c.cutAt) + "tail");
    }
}

}  // namespace
}  // namespace stasis::fsbuf::test
