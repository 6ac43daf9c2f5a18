// Where an append lands when the Fsbuf keeps the file's length itself: a file the host changed on
// its own before binding it is measured afresh, so no append lands on the host's bytes. How often
// the system is asked for the size is in append_size_query_test.cpp.

#include <gtest/gtest.h>

#include <vector>

#include "append_end.h"

namespace {

using namespace stasis::test::append;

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
