// Reading every value in entry order after an update, when the rewritten values lie at the end of
// the file: each jump reads the pages around the value, not a full buffer, and neither does the
// jump back; the compress of the same file likewise. Whatever is read, every value is right.

#include <gtest/gtest.h>

#include <vector>

#include "fault_injection.h"
#include "file_bytes.h"
#include "refhost/database.h"
#include "refhost/file_convention.h"
#include "tables_fixture.h"

namespace {

using refhost::Database;
using stasis::test::FaultInjector;
using stasis::test::FileCall;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kEntries = 3000;

Bytes valueFor(std::int32_t fi, int round) {
    Bytes bytes(100);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(fi * 3 + round * 11 + i);
    return bytes;
}

// What reading the file and two pages for every jump to a moved value and back come to.
constexpr std::uint64_t kJumps = 2 * kEntries / 10;
std::uint64_t boundFor(std::uint64_t fileBytes) { return 2 * fileBytes + kJumps * 2 * 4096; }

int roundOf(std::int32_t fi) { return fi % 10 == 3 ? 1 : 0; }

// Bytes asked of the read calls so far.
std::uint64_t bytesRead(const FaultInjector &faults) {
    std::uint64_t total = 0;
    for (const auto &call : faults.calls())
        if (call.kind == FileCall::read) total += call.count;
    return total;
}

class ReadWindow : public stasis::test::BoundHost {
protected:
    ReadWindow() { refhost::installStandardSizeClasses(); }
    stasis::test::TempDir dir;
    std::string path = dir.file("window.db");
};

TEST_F(ReadWindow, EntryOrderReadsAndTheCompressReadAPageOrTwoPerJump) {
    {
        stasis::test::OpenFile writing(path);
        Database db(host, writing.handle(), 0, 1024);
        ASSERT_EQ(db.create(), 0);
        db.reserve(kEntries);
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) ASSERT_EQ(db.storeBytesIn(db.data(), fi, valueFor(fi, 0)), 0);
        ASSERT_EQ(db.commit(), 0);
        // A tenth rewritten with a larger class: those values move to the end of the file.
        for (std::int32_t fi = 3; fi <= kEntries; fi += 10) {
            Bytes larger = valueFor(fi, 1);
            larger.resize(400, 0x5A);
            ASSERT_EQ(db.storeBytesIn(db.data(), fi, larger), 0);
        }
        ASSERT_EQ(db.commit(), 0);
    }
    const auto expected = [](std::int32_t fi) {
        Bytes bytes = valueFor(fi, roundOf(fi));
        if (roundOf(fi) == 1) bytes.resize(400, 0x5A);
        return bytes;
    };
    const std::uint64_t fileBytes = stasis::test::readWholeFile(path).size();

    stasis::test::OpenFile reading(path);
    Database db(host, reading.handle(), 0, 1024);
    ASSERT_EQ(db.load(), kEntries);
    FaultInjector counting;
    Bytes bytes;
    for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
        ASSERT_EQ(db.bytesIn(db.data(), fi, bytes), 0) << fi;
        ASSERT_EQ(bytes, expected(fi)) << fi;
    }
    // A full buffer (64 KiB) per jump, there and back, would read some 40 MB.
    EXPECT_LT(bytesRead(counting), boundFor(fileBytes));

    counting.clearRecord();
    const std::uint64_t before = bytesRead(counting);
    stasis::test::OpenFile target(dir.file("compacted.db"));
    ASSERT_EQ(db.compress(target.handle()), 0);
    EXPECT_LT(bytesRead(counting) - before, boundFor(fileBytes));
    for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
        ASSERT_EQ(db.bytesIn(db.data(), fi, bytes), 0) << fi;
        ASSERT_EQ(bytes, expected(fi)) << fi;
    }
}

}  // namespace
