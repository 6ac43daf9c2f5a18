// Every failure path, reached by failing or shortening one system call through the fault
// injector: the status each operation reports, what lands in lastError, and what the record keeps.
#include <cerrno>
#include <optional>

#include "fsbuf/fsbuf.h"
#include "fsbuf_faults.h"

namespace stasis::fsbuf::test {
namespace {

// Every record in this file has this many buffer bytes. With 16, fullDirtyBuffer fills the buffer
// exactly, so the next put, refill or reservation has to write back first, and rows that start
// from it expect position 16.
constexpr std::uint32_t kCapacity = 16;
// Write and read failures inject different codes, so a row's expected lastError shows which kind
// of call the record took its code from.
constexpr std::uint32_t kWriteError = ENOSPC;
constexpr std::uint32_t kReadError = EIO;

// Each prepare step and each operation receive this. The host is needed where the operation takes
// a byte object as its argument (GetUniq, PutObject, GetObject).
struct Scene {
    StasisFsbuf *fsbuf;
    refhost::RefHost &host;
};

using Step = void (*)(Scene &);
using Operation = std::int32_t (*)(Scene &);

// Null addresses count as -1 so that the table can compare them like statuses.
std::int32_t fromAddress(const std::uint8_t *address) { return address == nullptr ? -1 : 0; }

// Leaves the freshly bound record clean and empty at position 0, so the injected fault hits the
// operation's own first call of that kind.
void nothing(Scene &) {}
// Puts five bytes at position 0 that stay in the buffer. The file still holds its 64 pattern bytes
// until a write-back, and the position is 5.
void fiveDirtyBytes(Scene &s) { ASSERT_EQ(StpFsbufPutBytes(s.fsbuf, "dirty", 0, 5), 0); }
// Sixteen single puts fill the buffer exactly without writing anything, leaving position 16 and a
// dirty, full buffer.
void fullDirtyBuffer(Scene &s) {
    for (std::uint32_t i = 0; i < kCapacity; ++i) ASSERT_EQ(StpFsbufPutByte(s.fsbuf, 'x'), 0);
}

// One row of the table. The test prepares the record, then fails or shortens the first call of
// kind `call`, runs the operation, and compares status, lastError and position.
struct FailureCase {
    const char *name;
    Step prepare;
    stasis::test::FileCall call;
    // Fail the first such call with `error`, or (with `shortenTo`) let it move only that many bytes.
    std::uint32_t error;
    // When this is set, `error` is not used: the test shortens the call instead of failing it.
    // That is why every shortening row carries 0 as its error.
    std::optional<std::uint32_t> shortenTo;
    // Returns the operation's result as a status. Address results go through fromAddress, and the
    // size result is cast down, so that one column can compare them all.
    Operation run;
    std::int32_t expected;
    // The system's code as the record keeps it; unset where the system reports none (a short
    // transfer succeeds as far as the system is concerned).
    std::optional<std::uint32_t> expectedLastError;
    std::int64_t expectedPosition;  // stream position afterwards
};

using stasis::test::FileCall;

// What a failure looks like differs by operation. Most return a negative status. Size returns 0,
// GetLong returns -1, and the address calls return null, which fromAddress counts as -1. Rows
// expecting lastError 0 are operations that report the failure only by their result, even though
// the system gave a code. The recorded-length rows end at position 20, the offset of the length
// word, even when the transfer there fails.
const FailureCase kCases[] = {
    // Write-back
    {"FlushWriteFails", fiveDirtyBytes, FileCall::write, kWriteError, {},
     [](Scene &s) { return StpFsbufFlush(s.fsbuf); }, STASIS_E_WRITE, kWriteError, 5},
    {"FlushWriteComesUpShort", fiveDirtyBytes, FileCall::write, 0, 2,
     [](Scene &s) { return StpFsbufFlush(s.fsbuf); }, STASIS_E_WRITE, {}, 5},
    {"FlushSeekFails", fiveDirtyBytes, FileCall::seek, kWriteError, {},
     [](Scene &s) { return StpFsbufFlush(s.fsbuf); }, STASIS_E_WRITE, kWriteError, 5},
    {"SystemFlushFails", fiveDirtyBytes, FileCall::flush, EIO, {},
     [](Scene &s) { return StpFsbufMisc(s.fsbuf, 2, 0); }, STASIS_E_FLUSH, 0, 5},
    {"PutByteIntoFullBufferCannotWriteBack", fullDirtyBuffer, FileCall::write, kWriteError, {},
     [](Scene &s) { return StpFsbufPutByte(s.fsbuf, 'y'); }, STASIS_E_FLUSH, kWriteError, 16},
    {"PutLongCannotWriteBack", fullDirtyBuffer, FileCall::write, kWriteError, {},
     [](Scene &s) { return FsbufPutLong(s.fsbuf, 1); }, STASIS_E_FLUSH, kWriteError, 16},
    {"SetPosCannotWriteBack", fiveDirtyBytes, FileCall::write, kWriteError, {},
     [](Scene &s) { return StpFsbufSetPos(s.fsbuf, 100); }, STASIS_E_FLUSH, kWriteError, 5},
    {"EmptyCannotWriteBack", fiveDirtyBytes, FileCall::write, kWriteError, {},
     [](Scene &s) { return StpFsbufMisc(s.fsbuf, 3, 0); }, STASIS_E_FLUSH, kWriteError, 5},
    {"SizeCannotWriteBack", fiveDirtyBytes, FileCall::write, kWriteError, {},
     [](Scene &s) { return static_cast<std::int32_t>(StpFsbufSize(s.fsbuf)); }, 0, kWriteError, 5},
    {"TruncateCannotWriteBack", fiveDirtyBytes, FileCall::write, kWriteError, {},
     [](Scene &s) { return StpFsbufTruncate(s.fsbuf, 2); }, STASIS_E_FLUSH, kWriteError, 5},
    {"TruncateRefused", nothing, FileCall::setEndOfFile, EIO, {},
     [](Scene &s) { return StpFsbufTruncate(s.fsbuf, 2); }, STASIS_E_WRITE, 0, 0},
    {"RefillCannotWriteBack", fiveDirtyBytes, FileCall::write, kWriteError, {},
     [](Scene &s) { return StpFsbufMisc(s.fsbuf, 11, 16); }, STASIS_E_FLUSH, kWriteError, 5},
    {"AssumePutCannotWriteBack", fullDirtyBuffer, FileCall::write, kWriteError, {},
     [](Scene &s) { return fromAddress(StpFsbufAssumePut(s.fsbuf, 4)); }, -1, kWriteError, 16},
    {"DirectPositionCannotWriteBack", fiveDirtyBytes, FileCall::write, kWriteError, {},
     [](Scene &s) { return FsbufDirectPosition(s.fsbuf, 30); }, STASIS_E_FLUSH, kWriteError, 5},
    {"RecordLengthCannotWriteBack", fiveDirtyBytes, FileCall::write, kWriteError, {},
     [](Scene &s) { return StpFsbufMisc(s.fsbuf, 12, 0); }, STASIS_E_FLUSH, kWriteError, 5},
    // Refill
    {"GetByteReadFails", nothing, FileCall::read, kReadError, {},
     [](Scene &s) { return StpFsbufGetByte(s.fsbuf); }, STASIS_E_READ, kReadError, 0},
    {"GetByteRefillCannotWriteBack", fullDirtyBuffer, FileCall::write, kWriteError, {},
     [](Scene &s) { return StpFsbufGetByte(s.fsbuf); }, STASIS_E_FLUSH, kWriteError, 16},
    {"GetLongReadFails", nothing, FileCall::read, kReadError, {},
     [](Scene &s) { return FsbufGetLong(s.fsbuf); }, -1, kReadError, 0},
    {"GetUniqReadFails", nothing, FileCall::read, kReadError, {},
     [](Scene &s) { return StpFsbufGetUniq(s.fsbuf, s.host.byteObject(8)); }, STASIS_E_READ, kReadError, 0},
    {"AssumeGetReadFails", nothing, FileCall::read, kReadError, {},
     [](Scene &s) { return fromAddress(StpFsbufAssumeGet(s.fsbuf, 4)); }, -1, kReadError, 0},
    {"PeekByteReadFails", nothing, FileCall::read, kReadError, {},
     [](Scene &s) { return StpFsbufPeekByte(s.fsbuf); }, STASIS_E_READ, kReadError, 0},
    {"PeekNReadFailsAndLeavesLastErrorAlone", nothing, FileCall::read, kReadError, {},
     [](Scene &s) { return fromAddress(StpFsbufPeekN(s.fsbuf, 4)); }, -1, 0, 0},
    {"FillbufReadFails", nothing, FileCall::read, kReadError, {},
     [](Scene &s) { return StpFsbufMisc(s.fsbuf, 11, 8); }, STASIS_E_READ, 0, 0},
    // Block transfers that bypass the buffer
    {"PutBytesWriteFails", nothing, FileCall::write, kWriteError, {},
     [](Scene &s) { return StpFsbufPutBytes(s.fsbuf, patternBytes(20).data(), 0, 20); }, STASIS_E_WRITE, 0, 0},
    {"PutBytesWriteComesUpShort", nothing, FileCall::write, 0, 7,
     [](Scene &s) { return StpFsbufPutBytes(s.fsbuf, patternBytes(20).data(), 0, 20); }, STASIS_E_WRITE, 0, 0},
    {"PutBytesCannotWriteBack", fiveDirtyBytes, FileCall::write, kWriteError, {},
     [](Scene &s) { return StpFsbufPutBytes(s.fsbuf, patternBytes(20).data(), 0, 20); }, STASIS_E_FLUSH, kWriteError, 5},
    {"GetBytesReadComesUpShort", nothing, FileCall::read, 0, 5,
     [](Scene &s) { char to[20]; return StpFsbufGetBytes(s.fsbuf, to, 0, 20); }, STASIS_E_READ, 0, 0},
    {"PutObjectWriteFails", nothing, FileCall::write, kWriteError, {},
     [](Scene &s) { return StpFsbufPutObject(s.fsbuf, s.host.byteObject(kCapacity)); }, STASIS_E_WRITE, 0, 0},
    {"PutObjectWriteComesUpShort", nothing, FileCall::write, 0, 3,
     [](Scene &s) { return StpFsbufPutObject(s.fsbuf, s.host.byteObject(kCapacity)); }, STASIS_E_WRITE, 0, 0},
    {"GetObjectReadFails", nothing, FileCall::read, kReadError, {},
     [](Scene &s) { return StpFsbufGetObject(s.fsbuf, s.host.byteObject(40)); }, STASIS_E_READ, 0, 0},
    // Direct transfers and the recorded length
    {"DirectReadFails", nothing, FileCall::read, kReadError, {},
     [](Scene &s) { char to[8]; return FsbufDirectRead(s.fsbuf, to, 0, 8); }, STASIS_E_READ, 0, 0},
    {"DirectWriteFails", nothing, FileCall::write, kWriteError, {},
     [](Scene &s) { return FsbufDirectWrite(s.fsbuf, "abcd", 0, 4); }, STASIS_E_WRITE, 0, 0},
    {"RecordLengthWriteFails", nothing, FileCall::write, kWriteError, {},
     [](Scene &s) { return StpFsbufMisc(s.fsbuf, 12, 0); }, STASIS_E_WRITE, 0, 20},
    {"RecordLengthWriteComesUpShort", nothing, FileCall::write, 0, 2,
     [](Scene &s) { return StpFsbufMisc(s.fsbuf, 12, 0); }, STASIS_E_WRITE, 0, 20},
    {"CheckLengthReadFails", nothing, FileCall::read, kReadError, {},
     [](Scene &s) { return StpFsbufMisc(s.fsbuf, 13, 0); }, STASIS_E_READ, 0, 20},
};

// Runs the single test below once per row of kCases. CaseName names each instance after its row.
class FailurePath : public FsbufTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailurePath, ReportsTheFailureAndKeepsTheRecordConsistent) {
    const FailureCase &c = GetParam();
    // The file starts with 64 pattern bytes, so refills have data and a stray write of "dirty" or
    // 'x' bytes would show.
    writeFile(patternBytes(64));
    StasisFsbuf *fsbuf = bound(kCapacity);
    Scene scene{fsbuf, host};
    c.prepare(scene);
    // These three snapshots are taken after prepare and before any fault. They are what the test
    // later compares the file and the recovered write-back against.
    const std::string fileBefore = fileContents();
    const std::string prepared = bufferBytes(fsbuf, fsbuf->valid);
    const bool preparedDirty = fsbuf->dirtyLen != 0;

    // The injector is held in an optional so that it can be destroyed partway through. That lets
    // the recovery flush below run against the system's ordinary calls.
    std::optional<FaultInjector> faults(std::in_place);
    if (c.shortenTo)
        faults->shortenTransfer(c.call, 1, *c.shortenTo);
    else
        faults->failCall(c.call, 1, c.error);
    // The operation's result must match the row's expected column.
    EXPECT_EQ(c.run(scene), c.expected);
    // Only rows that set expectedLastError check it. A short transfer leaves whatever the system
    // reported unchecked.
    if (c.expectedLastError) {
        EXPECT_EQ(fsbuf->lastError, *c.expectedLastError);
    }
    // The stream position afterwards must match the row.
    EXPECT_EQ(StpFsbufGetPos(fsbuf), c.expectedPosition);
    // Bytes that a failed write-back could not write stay dirty in their place; otherwise the
    // buffer is clean. Either way the record stays within its bounds.
    const bool writeBackFailed = c.call == FileCall::write || c.call == FileCall::seek;
    EXPECT_EQ(fsbuf->dirtyLen != 0, preparedDirty && writeBackFailed);
    EXPECT_LE(fsbuf->cur, fsbuf->valid);
    EXPECT_LE(fsbuf->valid, fsbuf->capacity);
    // A failed write must leave the file untouched. A shortened one may already have moved some
    // bytes, so it is left out of this check.
    if (!c.shortenTo && c.call == FileCall::write) {
        EXPECT_EQ(fileContents(), fileBefore) << "nothing was written";
    }

    // Once the system is well again, the next write-back puts the kept bytes where they belong.
    faults.reset();
    EXPECT_EQ(StpFsbufFlush(fsbuf), 0);
    // Prepare always starts at position 0, so the kept bytes must land at file offset 0. For
    // fullDirtyBuffer that means sixteen 'x' bytes.
    if (preparedDirty) {
        EXPECT_EQ(fileContents().substr(0, prepared.size()), prepared);
    }
}

INSTANTIATE_TEST_SUITE_P(Fsbuf, FailurePath, ::testing::ValuesIn(kCases), CaseName{});

// The file here is not written first, so after the last write-back it holds exactly the five
// flushed bytes and has size 5.
TEST_F(FsbufTest, AFailedWriteBackKeepsItsBytesDirtyAndTheNextOneWritesThem) {
    StasisFsbuf *fsbuf = bound(kCapacity);
    ASSERT_EQ(StpFsbufPutBytes(fsbuf, "dirty", 0, 5), 0);
    FaultInjector faults;
    // Only the first write call is failed. Sub-command 8 then answers 1 because the bytes are
    // still dirty.
    faults.failCall(FileCall::write, 1, kWriteError);
    ASSERT_EQ(StpFsbufFlush(fsbuf), STASIS_E_WRITE);
    EXPECT_EQ(StpFsbufMisc(fsbuf, 8, 0), 1) << "still dirty";
    EXPECT_EQ(fsbuf->lastError, kWriteError);
    // Positioning elsewhere must write back first; while that fails the buffer stays put.
    faults.failCall(FileCall::write, 2, kWriteError);
    EXPECT_EQ(StpFsbufSetPos(fsbuf, 40), STASIS_E_FLUSH);
    EXPECT_EQ(StpFsbufGetPos(fsbuf), 5u);
    EXPECT_EQ(StpFsbufFlush(fsbuf), 0);
    // Each attempt makes exactly one write: 1 is the failed flush, 2 is the failed SetPos
    // write-back, and 3 is this successful flush.
    EXPECT_EQ(faults.callCount(FileCall::write), 3u);
    EXPECT_EQ(fsbuf->lastError, 0u) << "a write-back that starts clears lastError";
    EXPECT_EQ(StpFsbufMisc(fsbuf, 8, 0), 0);
    EXPECT_EQ(fileContents(), "dirty");
    EXPECT_EQ(StpFsbufSize(fsbuf), 5u);
}

TEST_F(FsbufTest, AFailedRefillLeavesAnEmptyBufferAtTheRequestedPosition) {
    writeFile(patternBytes(64));
    StasisFsbuf *fsbuf = bound(kCapacity);
    // Reading the first byte loads the buffer from offset 0, and 'A' is pattern byte 0.
    ASSERT_EQ(StpFsbufGetByte(fsbuf), 'A');
    // Position 16 lies just past the 16-byte buffer, so the next get has to refill there.
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 16), 0);
    FaultInjector faults;
    faults.failCall(FileCall::read, 1, kReadError);
    EXPECT_EQ(StpFsbufGetByte(fsbuf), STASIS_E_READ);
    EXPECT_EQ(fsbuf->bufPos, 16u);
    EXPECT_EQ(fsbuf->valid, 0u);
    EXPECT_EQ(fsbuf->cur, 0u);
    // Pattern byte 16 is 'Q' (A is 0, so Q is 16). This shows the retry refilled from offset 16
    // and not from anywhere else.
    EXPECT_EQ(StpFsbufGetByte(fsbuf), 'Q') << "the next get tries again from there";
}

// Twenty-four zero bytes, then four buffered bytes at offset 24. Sub-command 12 has to write these
// back before it writes the length word at 20, and that write-back is made to fail.
TEST_F(FsbufTest, RecordingTheLengthWithAFailedWriteBackRecordsNothing) {
    writeFile(std::string(24, '\0'));
    StasisFsbuf *fsbuf = bound(kCapacity);
    ASSERT_EQ(StpFsbufSetPos(fsbuf, 24), 0);
    ASSERT_EQ(StpFsbufPutBytes(fsbuf, "more", 0, 4), 0);
    {
        FaultInjector faults;
        faults.failCall(FileCall::write, 1, kWriteError);
        EXPECT_EQ(StpFsbufMisc(fsbuf, 12, 0), STASIS_E_FLUSH);
        // The single write call is the failed write-back. No write of the length word follows it.
        EXPECT_EQ(faults.callCount(FileCall::write), 1u);
    }
    EXPECT_EQ(fileContents(), std::string(24, '\0')) << "no size of 0 (or any other) recorded";
}

}  // namespace
}  // namespace stasis::fsbuf::test
