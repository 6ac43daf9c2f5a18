// Storing blobs (primitives 278, 282, 284) and reading them back: the record in the file byte by
// byte around the size-class bounds, the stob record that names it at once, the marking of the
// entry, and blobs above 64 KiB and 4 MiB, for both block sizes.
#include <array>

#include "blob_fixture.h"
#include "refhost/file_convention.h"

namespace stasis::test {
namespace {

using refhost::tagged;

constexpr std::uint32_t kFirstRecord = refhost::kFirstRecordPosition;
constexpr auto kBounds = refhost::standardSizeClasses();

// The class the standard table gives a blob of n bytes: the first that holds n + 5.
std::uint32_t classFor(std::uint32_t n) {
    for (std::uint32_t c = 1; c < refhost::kStandardClasses; ++c)
        if (kBounds[c] >= n + 5) return c;
    return 0;
}

enum class From { file, bytes };

class BlobStore : public BlobTest, public ::testing::WithParamInterface<std::uint16_t> {
protected:
    BlobDatabase db{host, dir, GetParam(), status};

    // Stores `bytes` at `fi` from a file or a byte object; the host's answer.
    HostWord store(std::int32_t fi, const Bytes &bytes, From from) {
        if (from == From::file) return db.call(kPutBlob, tagged(static_cast<std::int32_t>(fileWith("source", bytes))), tagged(fi));
        return db.call(kPutMemBlob, byteObject(bytes), tagged(fi));
    }

    // Checks the blob record of `bytes` at `at` and returns the position just past its extent.
    static std::uint32_t expectBlobRecord(const Bytes &disk, std::uint32_t at, const Bytes &bytes,
                                          bool endMarks = true) {
        const auto n = static_cast<std::uint32_t>(bytes.size());
        const std::uint32_t c = classFor(n);
        EXPECT_GE(disk.size(), at + 7u);
        if (disk.size() < at + 7u) return 0;
        EXPECT_EQ(disk[at], 0xFD);
        EXPECT_EQ(disk[at + 1], c);
        EXPECT_EQ(disk[at + 2], 0xD5);
        EXPECT_EQ(loadLE32(&disk[at + 3]), n);
        if (!endMarks) return at + 7;
        const std::uint32_t end = at + 7 + kBounds[c];
        EXPECT_GE(disk.size(), end);
        if (disk.size() < end) return 0;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), disk.begin() + at + 7)) << "blob bytes";
        EXPECT_EQ(disk[at + 7 + n], 0xDD) << "first end mark";
        EXPECT_EQ(disk[end - 1], 0xDD) << "second end mark, the record's last byte";
        return end;
    }

    // Checks the stob record at `at`: it names `valPos` as the committed value and no new one.
    void expectStobRecord(const Bytes &disk, std::uint32_t at, std::uint32_t valPos, std::uint8_t flags) {
        const std::uint32_t size = GetParam() - 4u;
        ASSERT_GE(disk.size(), at + size);
        EXPECT_EQ(disk[at], 0xFF);
        EXPECT_EQ(disk[at + 1], size == 20 ? 1 : 0);
        EXPECT_EQ(loadBE32(&disk[at + 2]), valPos);
        EXPECT_EQ(loadBE32(&disk[at + 6]), 0u);
        EXPECT_EQ(disk[at + 11], (flags & 0x3F) | 0x01);
    }

    // Reads the blob at `fi` back through all four readers and compares it with `bytes`.
    void expectReadsBack(std::int32_t fi, const Bytes &bytes) {
        const auto n = static_cast<std::uint32_t>(bytes.size());
        EXPECT_EQ(db.call(kGetBlobSize, tagged(fi)), tagged(static_cast<std::int32_t>(n)));

        const HostWord object = byteObject(Bytes(n + 3, 0xEE));
        EXPECT_EQ(db.call(kBlobToMem, object, tagged(fi)), trueObj());
        EXPECT_EQ(bytesOf(object, n), bytes);
        EXPECT_EQ(bytesOf(object, n + 3), [&] { Bytes b = bytes; b.insert(b.end(), 3, 0xEE); return b; }())
            << "bytes beyond the blob keep their values";

        const std::uint32_t target = fileWith("target", {});
        EXPECT_EQ(db.call(kGetBlob, tagged(static_cast<std::int32_t>(target)), tagged(fi)), trueObj());
        EXPECT_EQ(readWholeFile(dir.file("target")), bytes);
        EXPECT_EQ(db.call(kCompareBlob, tagged(static_cast<std::int32_t>(target)), tagged(fi)), tagged(1));
        EXPECT_EQ(record().code, 0);
    }
};

INSTANTIATE_TEST_SUITE_P(BlockSizes, BlobStore, ::testing::Values(16, 24),
                         [](const auto &param) { return "stride" + std::to_string(param.param); });

TEST_P(BlobStore, NullBlobBringsEntriesZeroAndMinusOneIntoUse) {
    struct Case { std::int32_t fi; std::uint16_t tableFlag; };
    for (const Case c : {Case{0, STASIS_TABLE_S}, Case{-1, STASIS_TABLE_K}}) {
        SCOPED_TRACE(c.fi);
        ASSERT_EQ(db.header().tableFlags & c.tableFlag, 0);
        const auto at = static_cast<std::uint32_t>(db.onDisk().size());

        ASSERT_EQ(db.call(kPutNullBlob, tagged(c.fi)), trueObj());
        EXPECT_NE(db.header().tableFlags & c.tableFlag, 0);
        EXPECT_NE(record().mode & STASIS_MODE_D, 0);
        const StasisStobBlock &block = db.block(c.fi);
        EXPECT_EQ(block.flags, STASIS_STOB_V | STASIS_STOB_U);
        EXPECT_EQ(block.valPos, at);
        EXPECT_EQ(block.valPosNew, 0u);
        EXPECT_EQ(block.recPos, at + 7) << "the stob record follows the 7-byte record";

        const Bytes disk = db.onDisk();
        EXPECT_EQ(expectBlobRecord(disk, at, {}, false), at + 7);
        expectStobRecord(disk, at + 7, at, block.flags);
        EXPECT_EQ(disk.size(), at + 7 + GetParam() - 4u);

        EXPECT_EQ(db.call(kGetBlobSize, tagged(c.fi)), tagged(0));
        const std::uint32_t target = fileWith("kept", {'a', 'b', 'c'});
        EXPECT_EQ(db.call(kGetBlob, tagged(static_cast<std::int32_t>(target)), tagged(c.fi)), trueObj());
        EXPECT_EQ(readWholeFile(dir.file("kept")), (Bytes{'a', 'b', 'c'})) << "the target is not cut";
        EXPECT_EQ(db.call(kCompareBlob, tagged(static_cast<std::int32_t>(target)), tagged(c.fi)), tagged(1))
            << "an empty blob equals any file";
    }
}

// Lengths around the bound B of one class: n + 5 one below, at and above B, and the empty blob,
// from a file and from a byte object.
TEST_P(BlobStore, RecordsAroundAClassBoundReadBackByteForByte) {
    const std::uint32_t bound = kBounds[40];
    const std::array<std::uint32_t, 4> lengths = {0, bound - 6, bound - 5, bound - 4};
    std::int32_t fi = 1;
    for (const From from : {From::file, From::bytes}) {
        for (const std::uint32_t n : lengths) {
            SCOPED_TRACE(testing::Message() << "n " << n << (from == From::file ? " from a file" : " from bytes"));
            const Bytes bytes = pattern(n, n + 7);
            const auto at = static_cast<std::uint32_t>(db.onDisk().size());
            ASSERT_EQ(store(fi, bytes, from), trueObj()) << record().code;

            const Bytes disk = db.onDisk();
            const std::uint32_t end = expectBlobRecord(disk, at, bytes);
            if (n == bound - 5) {
                EXPECT_EQ(end, at + 12 + n) << "class size exactly n + 5";
            }
            expectStobRecord(disk, end, at, db.block(fi).flags);
            EXPECT_EQ(db.block(fi).recPos, end);
            EXPECT_EQ(disk.size(), end + GetParam() - 4u);
            expectReadsBack(fi, bytes);
            fi = fi == 6 ? -2 : fi + 1;
        }
    }
}

TEST_P(BlobStore, BlobsAbove64KiBAnd4MiB) {
    const std::array<std::uint32_t, 2> lengths = {65536 + 7, (4u << 20) + 3};
    std::int32_t fi = 1;
    for (const std::uint32_t n : lengths) {
        for (const From from : {From::file, From::bytes}) {
            SCOPED_TRACE(testing::Message() << "n " << n << (from == From::file ? " from a file" : " from bytes"));
            const Bytes bytes = pattern(n, fi);
            const auto at = static_cast<std::uint32_t>(db.onDisk().size());
            ASSERT_EQ(store(fi, bytes, from), trueObj()) << record().code;
            expectBlobRecord(db.onDisk(), at, bytes);
            expectReadsBack(fi, bytes);
            ++fi;
        }
    }
}

// A blob replaces whatever the stob held: the unsaved value record is left as dead space, the
// stob is clean at once and its record, rewritten in place, names the blob.
TEST_P(BlobStore, StoringOverAnUnsavedValueAndOverAnotherBlob) {
    StasisStobBlock &block = db.block(3);
    block.flags = STASIS_STOB_V | STASIS_STOB_C | STASIS_STOB_D | STASIS_STOB_F;
    block.valPos = 0;
    block.valPosNew = 40;  // an uncommitted value record somewhere in the file

    const Bytes first = pattern(100, 1);
    ASSERT_EQ(store(3, first, From::bytes), trueObj());
    EXPECT_EQ(block.flags, STASIS_STOB_V | STASIS_STOB_C | STASIS_STOB_U) << "D and F cleared, C kept";
    EXPECT_EQ(block.valPosNew, 0u);
    const std::uint32_t recPos = block.recPos;
    const std::uint32_t firstAt = block.valPos;

    const Bytes second = pattern(10, 2);
    const auto at = static_cast<std::uint32_t>(db.onDisk().size());
    ASSERT_EQ(store(3, second, From::file), trueObj());
    EXPECT_EQ(block.recPos, recPos) << "the stob record is rewritten where it was";
    EXPECT_EQ(block.valPos, at);
    const Bytes disk = db.onDisk();
    expectStobRecord(disk, recPos, at, block.flags);
    expectBlobRecord(disk, firstAt, first);  // dead space now, untouched
    EXPECT_EQ(disk.size(), expectBlobRecord(disk, at, second)) << "nothing appended after the blob";
    expectReadsBack(3, second);
}

// The length of a byte object is its size as the header states it: for an object whose size field
// counts one byte more than its contents, the extra byte (the zero the host keeps behind a string)
// is part of the blob both ways.
TEST_P(BlobStore, ByteObjectWithTheExtraByteFlagCountsTheExtraByte) {
    const HostWord object = host.byteObject("abc", true);
    ASSERT_EQ(db.call(kPutMemBlob, object, tagged(2)), trueObj());
    expectReadsBack(2, {'a', 'b', 'c', 0});

    // Read back into an object of the same kind: its stated size, 4, takes the whole blob.
    const HostWord same = host.byteObject("xyz", true);
    refhost::recordOf<std::uint8_t>(same)[3] = 0xEE;
    ASSERT_EQ(db.call(kBlobToMem, same, tagged(2)), trueObj());
    EXPECT_EQ(bytesOf(same, 4), (Bytes{'a', 'b', 'c', 0}));
    // Two contents bytes and the extra one state 3: too short for the blob.
    const HostWord shorter = host.byteObject("xy", true);
    EXPECT_EQ(db.call(kBlobToMem, shorter, tagged(2)), db.context);
    EXPECT_EQ(record().code, STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(bytesOf(shorter, 2), (Bytes{'x', 'y'}));
}

// A blob that no size class holds is refused before anything is written: its record's class
// would claim fewer bytes than the record has, and a compress would cut it.
TEST_P(BlobStore, ABlobNoClassHoldsIsRefused) {
    for (std::uint32_t c = 0; c < 256; ++c) StpStasisMisc("pi", 0, c, 0, 0);
    StpStasisMisc("pi", 0, 1, 16, 0);
    StpStasisMisc("pi", 0, 2, 32, 0);
    StpStasisMisc("pi", 0, static_cast<HostWord>(-1), 0, 0);
    const Bytes before = db.onDisk();

    EXPECT_EQ(store(1, pattern(27), From::bytes), trueObj()) << "27 + 5 fits class 2";
    const Bytes stored = db.onDisk();
    EXPECT_EQ(store(2, pattern(28), From::file), db.context);
    EXPECT_EQ(record().code, STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(db.onDisk(), stored);
    EXPECT_NE(stored, before);
}

}  // namespace
}  // namespace stasis::test
