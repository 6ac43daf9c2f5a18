// The compacted copy written by primitive 276, byte for byte, and what it leaves in memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>


#include "compress_fixture.h"
#include "refhost/file_convention.h"

namespace {

using refhost::TableBuilder;
using stasis::test::kStrides;
using stasis::test::withinOneSector;
using Bytes = std::vector<std::uint8_t>;

class Compress : public stasis::test::CompressTest {
protected:
    // Copies `table`'s file into the emptied target as a host would without primitive 276: the
    // 32-byte head first, then the exported passes run one after the other by the host's walk.
    void copyByTheExportedPasses(const TableBuilder &table, std::int32_t stobs) {
        ASSERT_TRUE(stasis::test::resizeFile(targetFile.handle(), 0));
        StpFsbufInit(target(), targetFile.handle());
        StasisFsbuf *source = fsbufOf(table);
        ASSERT_EQ(StpFsbufSetPos(source, 0), 0);
        ASSERT_EQ(StpFsbufSetPos(target(), 0), 0);
        std::uint8_t *head = StpFsbufAssumePut(target(), 32);
        const std::uint8_t *from = StpFsbufAssumeGet(source, 32);
        ASSERT_TRUE(head != nullptr && from != nullptr);
        std::copy(from, from + 32, head);
        for (StasisFiDoCallback pass : {Compress1, Compress2, Compress3})
            ASSERT_EQ(AllFiDo(stocOf(table), pass, target(), 1), stobs);
    }
};

void putBE32(Bytes &bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The target as a reader expects it, built from the source's bytes: the head, then a stob record
// per stob in walk order (moved to the next sector when it would cross a boundary, zeros
// skipped), then a value record per stob. Bytes no reader visits (an image's filler) are marked
// as not compared.
class ExpectedTarget {
public:
    struct Stob {
        std::uint32_t recordSize;
        std::uint8_t flags;            // as in memory before the compress
        std::uint32_t sourceValue;     // position of the value record to copy, or 0 for an image
        Bytes image;                   // the nested table's image, for a stob with F
        std::uint32_t recPos = 0;      // in the target
        std::uint32_t valPos = 0;      // in the target
    };

    ExpectedTarget(const Bytes &source, std::vector<Stob> stobs) : source_(source), stobs_(std::move(stobs)) {
        bytes_.assign(source.begin(), source.begin() + 32);
        compared_.assign(32, true);
        for (Stob &s : stobs_) {
            std::uint32_t at = static_cast<std::uint32_t>(bytes_.size());
            if (!withinOneSector(at, s.recordSize)) at = (at / 512 + 1) * 512;
            grow(at);
            s.recPos = at;
            grow(at + s.recordSize);
        }
    }

    // The image of a nested table needs the target positions of its stobs: they are known once
    // the records are placed.
    std::vector<Stob> &stobs() { return stobs_; }

    // Appends the value records and fills the stob records.
    void finish(const std::array<std::uint32_t, 256> &bounds) {
        for (Stob &s : stobs_) {
            s.valPos = static_cast<std::uint32_t>(bytes_.size());
            if (s.image.empty()) {
                const std::uint32_t bound = bounds.at(source_.at(s.sourceValue + 1));
                const std::uint32_t length = 2 + bound + (bound & 1u);
                append(Bytes(source_.begin() + s.sourceValue, source_.begin() + s.sourceValue + length), true);
            } else {
                // FD, class 4 (64 bytes), the image, the end mark, filler nobody reads.
                // Sized first and filled in place: GCC 12's optimiser misreads an insert
                // into a two-byte vector as an overflow.
                Bytes head(2 + s.image.size() + 1);
                head[0] = 0xFD;
                head[1] = 4;
                std::copy(s.image.begin(), s.image.end(), head.begin() + 2);
                head.back() = 0xDD;
                append(head, true);
                append(Bytes(64 - s.image.size() - 1, 0), false);
            }
            Bytes &b = bytes_;
            b.at(s.recPos) = 0xFF;
            b.at(s.recPos + 1) = s.recordSize == 20 ? 1 : 0;
            putBE32(b, s.recPos + 2, s.valPos);
            b.at(s.recPos + 11) = static_cast<std::uint8_t>((s.flags & 0x33) | 0x01);
        }
    }

    // The copy, and behind it whatever the target held before (it is not truncated).
    void expectEqual(const Bytes &actual, const Bytes &before) const {
        ASSERT_EQ(actual.size(), std::max(bytes_.size(), before.size()));
        for (std::size_t i = bytes_.size(); i < actual.size(); ++i) ASSERT_EQ(actual[i], before[i]) << i;
        for (std::size_t i = 0; i < bytes_.size(); ++i)
            if (compared_[i]) {
                ASSERT_EQ(actual[i], bytes_[i]) << "target byte " << i;
            }
    }

private:
    void grow(std::uint32_t size) {
        bytes_.resize(size, 0);
        compared_.resize(size, true);
    }
    void append(const Bytes &b, bool compared) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        compared_.insert(compared_.end(), b.size(), compared);
    }

    const Bytes &source_;
    std::vector<Stob> stobs_;
    Bytes bytes_;
    std::vector<bool> compared_;
};

Bytes imageOfOneStob(std::uint32_t recPos) {
    Bytes image = {0xFE, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    putBE32(image, 22, recPos);
    return image;
}

// A table of 90 entries and -2 (enough for records of either size to meet a sector boundary) whose stobs
// show every case of the copy: committed values of two classes, a value rewritten since the save
// and then dropped by the host (the committed one is copied), a value never saved whose store the
// host dropped likewise (the written one is copied), a class with an odd bound (one byte more), and
// a nested table with a status record of its own.
TEST_F(Compress, WritesTheHeadTheRecordsAndTheCommittedValuesByteForByte) {
    constexpr std::int32_t kEntries = 90;
    for (std::uint16_t stride : kStrides) {
        SCOPED_TRACE(testing::Message() << "stride " << stride);
        const std::uint32_t size = stride - 4u;
        padFile(0);
        padFile(kStart);
        TableBuilder root = makeFileTable(stride, kEntries, 1);
        const HostWord nestedStatus = host.statusRecord(STASIS_MODE_O);
        TableBuilder nested(host, 8, stride, {nestedStatus, root.parts().fsbuf, root.parts().fzbuf});
        nested.setCounts(1, 0);

        storeValue(root, -2, 0x42);
        for (std::int32_t fi = 1; fi <= kEntries; ++fi)
            if (fi != 3 && fi != 4 && fi != 5) storeValue(root, fi, static_cast<std::uint8_t>(fi));
        storeBytes(root, 5, Bytes(300, 0x55));  // class 5: 1024 bytes
        storeValue(nested, 1, 0x77);
        ASSERT_NE(root.put(4, nested.tableObject(), context), context);
        writeImage(root, 4, nested);
        ASSERT_EQ(save(root, 3), 0);
        // A compress refuses dirty stobs; cache selector 5 drops a dirty value and clears D.
        constexpr std::uint32_t kDropDirty = 5;
        storeValue(root, 2, 0x99);  // the committed value is the one copied
        storeValue(root, 3, 0x33);  // never saved: the written value is copied
        for (std::int32_t fi : {2, 3}) StpStocCacheCtrl(stocOf(root), fi, host.nil(), kDropDirty, 0);
        ASSERT_EQ(blockOf(root, 3).valPos, 0u);
        ASSERT_EQ(blockOf(root, 3).flags & STASIS_STOB_D, 0);

        // Class 6 with the odd bound 7 for entry -2's record: its copy takes 8 data bytes.
        StpStasisMisc("pi", 0, 6, 7, 0);
        poke(root, blockOf(root, -2).valPos + 1, {6});
        // The head as the host keeps it: the save state and a recorded length among its bytes.
        Bytes head(32);
        for (std::size_t i = 0; i < head.size(); ++i) head[i] = static_cast<std::uint8_t>(0xA0 + i);
        head[15] = 0x46;
        head[20] = 0x44, head[21] = 0x33, head[22] = 0x22, head[23] = 0x11;
        poke(root, 0, head);
        refhost::recordOf<StasisStatusRecord>(nestedStatus)->blockCounts[0] = 7;
        record().blockCounts[3] = 9;

        const Bytes source = fileBytes(root);
        std::vector<ExpectedTarget::Stob> order;
        auto expect = [&](const TableBuilder &t, std::int32_t fi) {
            const StasisStobBlock &b = blockOf(t, fi);
            const bool nestedTable = (b.flags & STASIS_STOB_F) != 0;
            order.push_back({size, b.flags, nestedTable ? 0 : (b.valPos != 0 ? b.valPos : b.valPosNew), {}});
        };
        for (std::int32_t fi = 1; fi <= 4; ++fi) expect(root, fi);
        expect(nested, 1);
        for (std::int32_t fi = 5; fi <= kEntries; ++fi) expect(root, fi);
        expect(root, -2);
        ExpectedTarget expected(source, order);
        expected.stobs()[3].image = imageOfOneStob(expected.stobs()[4].recPos);
        std::array<std::uint32_t, 256> bounds{0, 6, 8, 16, 64, 1024, 7};
        expected.finish(bounds);

        // A target longer than the copy: the copy is packed from 0 (a nested table's image too),
        // the old bytes behind it stay.
        const Bytes before(16384, 0xEE);
        ASSERT_EQ(stasis::test::writeAt(targetFile.handle(), before.data(), before.size(), 0),
                  static_cast<std::int64_t>(before.size()));

        ASSERT_EQ(compress(root), 0);
        EXPECT_EQ(record().code, 0);
        const Bytes actual = targetBytes();
        expected.expectEqual(actual, before);
        const auto &stobs = expected.stobs();
        EXPECT_TRUE(std::adjacent_find(stobs.begin(), stobs.end(), [&](const auto &a, const auto &b) {
                        return b.recPos != a.recPos + size;
                    }) != stobs.end())
            << "a record was moved past a sector boundary";
        EXPECT_EQ(fileBytes(root), source) << "the source is only read";

        // Memory describes the target: its positions, no new or alternate ones, no D or O.
        std::size_t i = 0;
        auto check = [&](const TableBuilder &t, std::int32_t fi) {
            SCOPED_TRACE(testing::Message() << "entry " << fi);
            const ExpectedTarget::Stob &s = expected.stobs()[i++];
            const StasisStobBlockAlt &b = altOf(t, fi);
            EXPECT_EQ(b.recPos, s.recPos);
            EXPECT_EQ(b.valPos, s.valPos);
            EXPECT_EQ(b.valPosNew, 0u);
            EXPECT_EQ(b.flags, s.flags & ~(STASIS_STOB_D | STASIS_STOB_O));
            if (stride == 24) {
                EXPECT_EQ(b.altPos, 0u);
                EXPECT_EQ(b.altPosNew, 0u);
            }
        };
        for (std::int32_t fi = 1; fi <= 4; ++fi) check(root, fi);
        check(nested, 1);
        for (std::int32_t fi = 5; fi <= kEntries; ++fi) check(root, fi);
        check(root, -2);

        // Copied value records only, counted where the stob's table keeps its status: entry 5 has
        // 1024 bytes, the other root records 6 or 8; the image is not counted.
        EXPECT_EQ(record().blockCounts[0], static_cast<std::uint32_t>(kEntries - 1));
        EXPECT_EQ(record().blockCounts[1], 0u);
        EXPECT_EQ(record().blockCounts[2], 1u);
        EXPECT_EQ(record().blockCounts[3], 0u);
        const StasisStatusRecord &nestedCounts = *refhost::recordOf<StasisStatusRecord>(nestedStatus);
        EXPECT_EQ(nestedCounts.blockCounts[0], 1u);
        EXPECT_EQ(nestedCounts.blockCounts[1] + nestedCounts.blockCounts[2] + nestedCounts.blockCounts[3], 0u);

        // Back to the small classes for the next stride.
        StpStasisMisc("pi", 0, 6, 0, 0);
        ASSERT_TRUE(stasis::test::resizeFile(targetFile.handle(), 0));
        StpFsbufInit(target(), targetFile.handle());
    }
}

TEST_F(Compress, OneStobTableIsHeadRecordAndValue) {
    for (std::uint16_t stride : kStrides) {
        SCOPED_TRACE(testing::Message() << "stride " << stride);
        TableBuilder table = makeSaveTable(stride);
        storeBytes(table, 1, Bytes(10, 0x11));  // class 3: 16 bytes
        ASSERT_EQ(save(table, 3), 0);
        ASSERT_EQ(compress(table), 0);
        EXPECT_EQ(targetBytes().size(), 32u + (stride - 4u) + 2u + 16u);
        ASSERT_TRUE(stasis::test::resizeFile(targetFile.handle(), 0));
        StpFsbufInit(target(), targetFile.handle());
    }
}

// Under U a saved value goes to the alternate pair and the stob carries O; the target keeps the
// primary committed value and no O.
TEST_F(Compress, StobWithAlternateVersionKeepsItsPrimaryValue) {
    TableBuilder table = makeSaveTable(24);
    storeValue(table, 1, 0x10);
    ASSERT_EQ(save(table, 3), 0);
    const std::uint32_t primary = blockOf(table, 1).valPos;
    record().mode |= STASIS_MODE_U;
    storeValue(table, 1, 0x20);
    ASSERT_EQ(save(table, 3), 0);
    ASSERT_NE(blockOf(table, 1).flags & STASIS_STOB_O, 0);
    ASSERT_EQ(blockOf(table, 1).valPos, primary);
    record().mode &= ~STASIS_MODE_U;

    ASSERT_EQ(compress(table), 0);
    const Bytes bytes = targetBytes();
    const stasis::test::FileStob s = stobAt(bytes, blockOf(table, 1).recPos);
    EXPECT_EQ(s.flags & STASIS_STOB_O, 0);
    EXPECT_EQ(s.altPos, 0u);
    EXPECT_EQ(s.altPosNew, 0u);
    EXPECT_EQ(bytes.at(s.valPos + 2), 0x10);
    EXPECT_EQ(blockOf(table, 1).flags & STASIS_STOB_O, 0);
}

// A blob record is copied by its class like any value record; its bytes lie within the class, so
// the copy reads back whole from the target.
TEST_F(Compress, BlobReadsBackFromTheCopy) {
    TableBuilder table = makeSaveTable(24);
    storeValue(table, 1, 0x11);
    Bytes blob(100);
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 3 + 1);
    const HostWord object = host.byteObject(std::string_view(reinterpret_cast<const char *>(blob.data()), blob.size()));
    ASSERT_EQ(primitive(table, 284, object, refhost::tagged(2)), host.trueObject());
    storeValue(table, 3, 0x33);
    ASSERT_EQ(save(table, 3), 0);

    ASSERT_EQ(compress(table), 0);
    ASSERT_EQ(StpFsbufFlush(target()), 0);
    StpFsbufInit(fsbufOf(table), targetFile.handle());
    const HostWord readBack = host.byteObject(static_cast<std::uint32_t>(blob.size()));
    ASSERT_EQ(primitive(table, 283, readBack, refhost::tagged(2)), host.trueObject());
    const auto *bytes = refhost::recordOf<std::uint8_t>(readBack);
    EXPECT_EQ(Bytes(bytes, bytes + blob.size()), blob);
    EXPECT_EQ(refhost::untagged(primitive(table, 280, refhost::tagged(2))), 100);
}

// A save that failed after its first pass reached the file leaves mode W set and the stobs it
// had not committed dirty: the compress is refused until the save is finished, and the copy then
// keeps the new values.
TEST_F(Compress, WhileASaveIsCommittingTheCompressWaitsForTheSaveToEnd) {
    for (std::uint16_t stride : kStrides) {
        SCOPED_TRACE(testing::Message() << "stride " << stride);
        TableBuilder table = makeSaveTable(stride);
        storeValue(table, 1, 0x10);
        storeValue(table, 2, 0x20);
        ASSERT_EQ(save(table, 3), 0);
        storeValue(table, 1, 0x11);
        storeValue(table, 2, 0x21);
        // Pass 1 alone and the marker, as a save that fails in pass 2 leaves them.
        ASSERT_EQ(save(table, 101), 0);
        poke(table, STASIS_SAVE_STATE_OFFSET, {STASIS_SAVE_STATE_COMMITTING});
        record().mode |= STASIS_MODE_W;
        const Bytes source = fileBytes(table);
        EXPECT_EQ(compress(table), STASIS_E_UNCOMMITTED);
        EXPECT_TRUE(targetBytes().empty());
        EXPECT_EQ(fileBytes(table), source);

        ASSERT_EQ(save(table, 3), 0);
        ASSERT_EQ(compress(table), 0);
        const Bytes bytes = targetBytes();
        for (std::int32_t fi : {1, 2}) {
            const stasis::test::FileStob s = stobAt(bytes, blockOf(table, fi).recPos);
            EXPECT_EQ(s.flags & STASIS_STOB_D, 0);
            EXPECT_EQ(bytes.at(s.valPos + 2), 0x01 + 0x10 * fi) << fi;
        }
        EXPECT_EQ(record().mode & STASIS_MODE_W, 0);
        ASSERT_TRUE(stasis::test::resizeFile(targetFile.handle(), 0));
        StpFsbufInit(target(), targetFile.handle());
    }
}

// The exported passes, run one after the other by the host's own walk after it has copied the
// head, write the same copy as primitive 276 (here on a table without nested tables, where the
// walk's order of nesting does not matter), sector padding included.
TEST_F(Compress, ExportedPassesRunByTheHostGiveTheSameCopy) {
    constexpr std::int32_t kEntries = 60;
    const auto makeSource = [this] {
        padFile(0);
        padFile(kStart);
        TableBuilder table = makeFileTable(24, kEntries, 0);
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) storeValue(table, fi, static_cast<std::uint8_t>(fi));
        EXPECT_EQ(save(table, 3), 0);
        return table;
    };
    ASSERT_EQ(compress(makeSource()), 0);
    const Bytes byPrimitive = targetBytes();

    TableBuilder table = makeSource();
    ASSERT_NO_FATAL_FAILURE(copyByTheExportedPasses(table, kEntries));
    EXPECT_EQ(targetBytes(), byPrimitive);
}

}  // namespace

namespace {

// Values rewritten after the first save, in an order of their own, lie at the end of the source
// in that order: the compress reads them ahead, in the source's order, and still writes the copy
// that the exported passes write in the walk's order, byte for byte, with every value in place.
TEST_F(Compress, ValuesRewrittenOutOfOrderGiveTheSameCopyAsTheExportedPasses) {
    constexpr std::int32_t kEntries = 60;
    constexpr std::int32_t kRewritten[] = {50, 7, 33, 12, 41, 3, 28, 29, 30, 59, 1};
    const auto makeSource = [&, this] {
        padFile(0);
        padFile(kStart);
        TableBuilder table = makeFileTable(24, kEntries, 0);
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) storeValue(table, fi, static_cast<std::uint8_t>(fi));
        EXPECT_EQ(save(table, 3), 0);
        for (std::int32_t fi : kRewritten) storeBytes(table, fi, Bytes(40, static_cast<std::uint8_t>(0x80 + fi)));
        EXPECT_EQ(save(table, 3), 0);
        return table;
    };
    ASSERT_EQ(compress(makeSource()), 0);
    const Bytes byPrimitive = targetBytes();

    TableBuilder table = makeSource();
    ASSERT_NO_FATAL_FAILURE(copyByTheExportedPasses(table, kEntries));
    ASSERT_EQ(StpFsbufFlush(target()), 0);
    EXPECT_EQ(targetBytes(), byPrimitive);
    // Each rewritten value sits in the copy where its stob record says, in the walk's order.
    for (std::int32_t fi : kRewritten) {
        const std::uint32_t at = fi2fb(stocOf(table), fi)->valPos;
        ASSERT_LT(at + 2 + 40, byPrimitive.size());
        EXPECT_EQ(byPrimitive[at], 0xFD);
        EXPECT_EQ(byPrimitive[at + 2], 0x80 + fi) << fi;
    }
}

}  // namespace

namespace {

// Values over several megabytes, of many lengths, every seventh rewritten in an order of its own,
// and one longer than the compress reads from the source at once: the copy that the compress
// reads through its own window and puts in runs is the one the exported passes write record by
// record, byte for byte.
TEST_F(Compress, ValuesOverManyMegabytesGiveTheSameCopyAsTheExportedPasses) {
    refhost::installStandardSizeClasses();
    constexpr std::int32_t kEntries = 2400;
    constexpr std::int32_t kLong = 1000;
    const auto valueOf = [](std::int32_t fi, int round) {
        const std::size_t length = fi == kLong ? 700'000 : 100 + static_cast<std::size_t>(fi) * 37 % 3000;
        Bytes bytes(length);
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(fi * 7 + round * 13 + i);
        return bytes;
    };
    const auto makeSource = [&, this] {
        padFile(0);
        padFile(kStart);
        TableBuilder table = makeFileTable(24, kEntries, 0);
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) storeBytes(table, fi, valueOf(fi, 0));
        EXPECT_EQ(save(table, 3), 0);
        for (std::int32_t fi = kEntries; fi >= 1; fi -= 7) storeBytes(table, fi, valueOf(fi, 1));
        storeBytes(table, kLong, valueOf(kLong, 1));
        EXPECT_EQ(save(table, 3), 0);
        return table;
    };
    ASSERT_EQ(compress(makeSource()), 0);
    const Bytes byPrimitive = targetBytes();

    TableBuilder table = makeSource();
    ASSERT_NO_FATAL_FAILURE(copyByTheExportedPasses(table, kEntries));
    ASSERT_EQ(StpFsbufFlush(target()), 0);
    ASSERT_EQ(targetBytes().size(), byPrimitive.size());
    EXPECT_TRUE(targetBytes() == byPrimitive);
    const std::uint32_t at = fi2fb(stocOf(table), kLong)->valPos;
    ASSERT_LT(at + 2 + 700'000, byPrimitive.size());
    EXPECT_TRUE(std::equal(byPrimitive.begin() + at + 2, byPrimitive.begin() + at + 2 + 700'000,
                           valueOf(kLong, 1).begin()));
}

}  // namespace
