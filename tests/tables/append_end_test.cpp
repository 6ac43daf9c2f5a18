// Where an append lands when the Fsbuf keeps the file's length itself. Outside shared mode the
// length its own calls left is used, so appending a record costs no size query; under mode M
// another process may have appended, and every append asks. A file the host changed on its own
// before binding it is measured afresh, so no append lands on the host's bytes.

#include <gtest/gtest.h>


#include <vector>

#include "fault_injection.h"
#include "refhost/database.h"
#include "refhost/file_convention.h"
#include "tables_fixture.h"

namespace {

using refhost::Database;
using stasis::test::FaultInjector;
using stasis::test::FileCall;
using Bytes = std::vector<std::uint8_t>;

Bytes valueFor(std::int32_t fi, std::size_t length) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(fi * 7 + i);
    return bytes;
}

class AppendEnd : public stasis::test::BoundHost {
protected:
    AppendEnd() { refhost::installStandardSizeClasses(); }
    stasis::test::TempDir dir;
    std::string path = dir.file("end.db");

    // Every entry 1..count reads back its value of `length` bytes, through a fresh load.
    void expectValues(std::int32_t count, std::size_t length) {
        stasis::test::OpenFile reading(path);
        Database db(host, reading.handle());
        ASSERT_EQ(db.load(), count);
        Bytes bytes;
        for (std::int32_t fi = 1; fi <= count; ++fi) {
            ASSERT_EQ(db.bytesIn(db.data(), fi, bytes), 0) << fi;
            EXPECT_EQ(bytes, valueFor(fi, length)) << fi;
        }
    }
};

TEST_F(AppendEnd, OnlyASharedDatabaseAsksTheSystemForItsSizeOnEveryAppend) {
    constexpr std::int32_t kEntries = 100;
    struct Case {
        std::uint16_t mode;
        bool everyAppendAsks;
    };
    for (const Case c : {Case{0, false}, Case{STASIS_MODE_M, true}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        std::remove(path.c_str());
        {
            stasis::test::OpenFile writing(path);
            Database db(host, writing.handle(), c.mode);
            ASSERT_EQ(db.create(), 0);
            db.reserve(kEntries);
            FaultInjector counting;
            for (std::int32_t fi = 1; fi <= kEntries; ++fi)
                ASSERT_EQ(db.storeBytesIn(db.data(), fi, valueFor(fi, 30)), 0) << fi;
            ASSERT_EQ(db.commit(), 0);
            const std::uint64_t asked = counting.callCount(FileCall::size);
            if (c.everyAppendAsks)
                EXPECT_GE(asked, std::uint64_t{kEntries});
            else
                EXPECT_LE(asked, 2u);  // once for the values and stob records, once for the save
        }
        expectValues(kEntries, 30);
    }
}

TEST_F(AppendEnd, BytesTheHostAppendedBeforeBindingAreNotWrittenOver) {
    constexpr std::int32_t kEntries = 20;
    {
        stasis::test::OpenFile writing(path);
        Database db(host, writing.handle());
        ASSERT_EQ(db.create(), 0);
        db.reserve(kEntries);
        for (std::int32_t fi = 1; fi <= kEntries; ++fi)
            ASSERT_EQ(db.storeBytesIn(db.data(), fi, valueFor(fi, 30)), 0);
        ASSERT_EQ(db.commit(), 0);
    }
    // The host appends bytes of its own, then opens the file again: most likely under the same
    // handle number, which the Fsbuf must not take for the file it knew.
    const Bytes hostBytes(3000, 0xAB);
    std::int64_t hostStart = 0;
    {
        stasis::test::OpenFile outside(path);
        hostStart = stasis::test::fileSize(outside.handle());
        ASSERT_GE(hostStart, 0);
        ASSERT_EQ(stasis::test::writeAt(outside.handle(), hostBytes.data(), hostBytes.size(),
                                        static_cast<std::uint64_t>(hostStart)),
                  static_cast<std::int64_t>(hostBytes.size()));
    }
    {
        stasis::test::OpenFile writing(path);
        Database db(host, writing.handle());
        ASSERT_EQ(db.load(), kEntries);
        // Larger values than before: each is appended.
        for (std::int32_t fi = 1; fi <= kEntries; ++fi)
            ASSERT_EQ(db.storeBytesIn(db.data(), fi, valueFor(fi, 300)), 0);
        ASSERT_EQ(db.commit(), 0);
    }
    expectValues(kEntries, 300);
    stasis::test::OpenFile reading(path);
    Bytes seen(hostBytes.size());
    EXPECT_EQ(stasis::test::readAt(reading.handle(), seen.data(), seen.size(), static_cast<std::uint64_t>(hostStart)),
              static_cast<std::int64_t>(seen.size()));
    EXPECT_EQ(seen, hostBytes);
}

}  // namespace
