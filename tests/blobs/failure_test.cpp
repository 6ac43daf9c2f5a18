// Blob stores that fail midway: every read, write, lock, seek and flush that a store makes is
// failed in turn, with and without shared mode, for a stob with and without a stob record. Each
// time the store answers with a code, the file is cut back to what it was, the stob keeps its
// positions and no lock is left held.
#include <cerrno>
#include <functional>
#include <set>

#include "blob_fixture.h"
#include "fault_injection.h"
#include "lock_bytes.h"
#include "system_errors.h"

namespace stasis::test {
namespace {

using refhost::tagged;

enum class Source { file, bytes, none };

struct Scenario {
    const char *what;
    Source source;
    bool shared;
    bool hasStobRecord;
};

class BlobFailure : public BlobTest, public ::testing::WithParamInterface<std::uint16_t> {
protected:
    // A fresh database for each run, so that every run starts from the same file.
    std::unique_ptr<BlobDatabase> freshDatabase(const Scenario &s) {
        auto db = std::make_unique<BlobDatabase>(host, dir, GetParam(), status, 512,
                                                 "db" + std::to_string(++runs_));
        record().mode = STASIS_MODE_O;
        if (s.hasStobRecord) {
            EXPECT_EQ(db->call(kPutNullBlob, tagged(kIndex)), trueObj());
        }
        if (s.shared) record().mode = STASIS_MODE_O | STASIS_MODE_M;
        return db;
    }

    HostWord store(const BlobDatabase &db, const Scenario &s) {
        switch (s.source) {
        case Source::file: return db.call(kPutBlob, tagged(static_cast<std::int32_t>(source_)), tagged(kIndex));
        case Source::bytes: return db.call(kPutMemBlob, object_, tagged(kIndex));
        case Source::none: return db.call(kPutNullBlob, tagged(kIndex));
        }
        return 0;
    }

    static bool appendLockIsFree(const BlobDatabase &db) {
        const OpenFile other(db.path());
        if (stasis::test::lockRegion(other.handle(), kAppendLockByte, 1, 1) != STASIS_OK) return false;
        return stasis::test::lockRegion(other.handle(), kAppendLockByte, 1, 0) == STASIS_OK;
    }

    static constexpr std::int32_t kIndex = 2;
    // Over one copy chunk, so that the copy makes several reads and writes.
    const Bytes bytes_ = pattern(70000, 3);
    const std::uint32_t source_ = fileWith("source", bytes_);
    const HostWord object_ = byteObject(bytes_);
    int runs_ = 0;
};

INSTANTIATE_TEST_SUITE_P(BlockSizes, BlobFailure, ::testing::Values(16, 24),
                         [](const auto &param) { return "stride" + std::to_string(param.param); });

const Scenario kScenarios[] = {
    {"from a file", Source::file, false, false},
    {"from a file, shared", Source::file, true, false},
    {"from a file over a stob record", Source::file, false, true},
    {"from bytes, shared, over a stob record", Source::bytes, true, true},
    {"from bytes", Source::bytes, false, false},
    {"null blob, shared", Source::none, true, false},
    {"null blob over a stob record", Source::none, false, true},
};

TEST_P(BlobFailure, EveryFailedCallCutsTheFileBack) {
    struct KindCase {
        FileCall kind;
        std::uint32_t error;
        std::set<std::int16_t> codes;  // the codes a failure of this kind may leave
    };
    const KindCase kinds[] = {
        {FileCall::read, EIO, {STASIS_E_READ, STASIS_E_FLUSH}},
        {FileCall::write, EIO, {STASIS_E_WRITE, STASIS_E_FLUSH}},
        {FileCall::lock, system_error::kLockHeld, {STASIS_E_LOCK}},  // held by another handle
        {FileCall::lock, system_error::kBadHandle, {STASIS_E_BAD_ARGUMENT}},
        {FileCall::seek, EIO, {STASIS_E_READ, STASIS_E_WRITE, STASIS_E_FLUSH}},
        // A failed flush after the stob's record was written: the record on the disk may name
        // the new blob, so it is put back before the blob is cut off.
        {FileCall::flush, EIO, {STASIS_E_FLUSH}},
    };
    for (const Scenario &s : kScenarios) {
        for (const KindCase &k : kinds) {
            SCOPED_TRACE(testing::Message() << s.what << ", failing " << fileCallName(k.kind));
            std::uint64_t calls = 0;
            {
                auto db = freshDatabase(s);
                FaultInjector count;
                ASSERT_EQ(store(*db, s), trueObj()) << record().code;
                calls = count.callCount(k.kind);
            }
            if (k.kind == FileCall::lock) {
                EXPECT_EQ(calls, s.shared ? 1u : 0u);
            }
            for (std::uint64_t nth = 1; nth <= calls; ++nth) {
                SCOPED_TRACE(testing::Message() << "call " << nth << " of " << calls);
                auto db = freshDatabase(s);
                const Bytes before = db->onDisk();
                const StasisStobBlock block = db->block(kIndex);
                {
                    FaultInjector faults;
                    faults.failCall(k.kind, nth, k.error);
                    EXPECT_EQ(store(*db, s), db->context);
                }
                EXPECT_TRUE(k.codes.contains(record().code)) << "code " << record().code;
                EXPECT_EQ(db->onDisk(), before) << "the file is cut back";
                EXPECT_EQ(db->block(kIndex).valPos, block.valPos);
                EXPECT_EQ(db->block(kIndex).valPosNew, block.valPosNew);
                EXPECT_EQ(db->block(kIndex).recPos, block.recPos);
                EXPECT_TRUE(appendLockIsFree(*db));

                // The stob still reads as it did, and the next store succeeds.
                record().mode = STASIS_MODE_O;
                if (s.hasStobRecord) {
                    EXPECT_EQ(db->call(kGetBlobSize, tagged(kIndex)), tagged(0));
                }
                ASSERT_EQ(store(*db, s), trueObj());
            }
        }
    }
}

// An append lock that cannot be given back after the blob is stored: the blob stays stored and
// the host is told through the code. Nobody else holds the byte, so the code is not -7.
TEST_P(BlobFailure, UnlockRefusedAfterTheStore) {
    const Scenario shared = {"shared", Source::bytes, true, false};
    auto db = freshDatabase(shared);
    {
        FaultInjector faults;
        faults.failCall(FileCall::unlock, 1, EIO);
        EXPECT_EQ(store(*db, shared), db->context);
    }
    EXPECT_EQ(record().code, STASIS_E_BAD_ARGUMENT);
    record().mode = STASIS_MODE_O;
    EXPECT_EQ(db->call(kGetBlobSize, tagged(kIndex)), tagged(static_cast<std::int32_t>(bytes_.size())));
}

}  // namespace
}  // namespace stasis::test

namespace stasis::test {
namespace {

using refhost::tagged;

class BlobReadFailure : public BlobTest {};

// A failed read or write while a reader moves the blob: the reader fails with the call's code and
// never answers a blob it did not read in full.
TEST_F(BlobReadFailure, EveryFailedCallOfAReader) {
    BlobDatabase db(host, dir, 24, status, 64);
    const Bytes bytes = pattern(70000, 9);
    ASSERT_EQ(db.call(kPutMemBlob, byteObject(bytes), tagged(1)), trueObj());
    const std::uint32_t same = fileWith("same", bytes);
    const std::uint32_t target = fileWith("target", {});
    const HostWord object = byteObject(Bytes(bytes.size(), 0));

    struct Reader {
        const char *what;
        std::function<HostWord()> call;
        std::set<HostWord> failures;  // the answers a failed call may give
        std::set<std::int16_t> codes;
    };
    const HostWord file = tagged(static_cast<std::int32_t>(target));
    const HostWord other = tagged(static_cast<std::int32_t>(same));
    const Reader readers[] = {
        {"279", [&] { return db.call(kGetBlob, file, tagged(1)); }, {db.context},
         {STASIS_E_READ, STASIS_E_WRITE}},
        {"283", [&] { return db.call(kBlobToMem, object, tagged(1)); }, {db.context}, {STASIS_E_READ}},
        {"281", [&] { return db.call(kCompareBlob, other, tagged(1)); }, {db.context, tagged(-1)},
         {STASIS_E_READ, 0}},
        {"280", [&] { return db.call(kGetBlobSize, tagged(1)); }, {db.context}, {STASIS_E_READ}},
    };
    for (const Reader &r : readers) {
        for (const FileCall kind : {FileCall::read, FileCall::write, FileCall::seek}) {
            SCOPED_TRACE(testing::Message() << r.what << ", failing " << fileCallName(kind));
            std::uint64_t calls = 0;
            {
                StpFsbufInit(db.fsbuf(), db.handle());
                FaultInjector count;
                ASSERT_NE(r.call(), db.context);
                calls = count.callCount(kind);
            }
            if (kind == FileCall::read) {
                EXPECT_GE(calls, 1u) << "every reader reads the head";
            }
            for (std::uint64_t nth = 1; nth <= calls; ++nth) {
                SCOPED_TRACE(nth);
                StpFsbufInit(db.fsbuf(), db.handle());  // nothing buffered: the head is read again
                FaultInjector faults;
                faults.failCall(kind, nth, EIO);
                EXPECT_TRUE(r.failures.contains(r.call()));
                EXPECT_TRUE(r.codes.contains(record().code)) << record().code;
            }
        }
    }
}

}  // namespace
}  // namespace stasis::test
