// Outside shared mode the Fsbuf appends at the length its own calls left, so appending a record
// costs no size query; under mode M another process may have appended, and every append asks. The
// size queries are counted on the platform layer's file-operation table, so this case links the
// library's objects.

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "append_end.h"
#include "fault_injection.h"

namespace {

using namespace stasis::test::append;
using stasis::test::FaultInjector;
using stasis::test::FileCall;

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

}  // namespace
