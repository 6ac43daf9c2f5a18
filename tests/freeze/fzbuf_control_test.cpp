// Freeze transactions through primitive 264: the mode flags O, Y and N, and which codes clear
// the Fzbuf.
#include "freeze_fixture.h"

namespace stasis::test {
namespace {

using FreezeTransaction = FreezeHost;

// One row of the table: the mode bits set before the call, the code passed to primitive 264, the
// integer it should answer, the mode expected afterwards, and whether the Fzbuf's content is
// cleared.
struct TransactionCase {
    const char *what;
    std::uint16_t modeBefore;
    std::int32_t code;
    std::int32_t result;
    std::uint16_t modeAfter;
    bool clearsBuffer;
};

// Bits the transaction control never touches ride along to show they are kept.
constexpr std::uint16_t kOther = 0x0F20;

TEST_F(FreezeTransaction, EachCodeChecksAndSetsTheModeAsDocumented) {
    // Codes 0 and 1 clear the content even when they answer a failure, while codes 2 and 3 keep
    // it; code 0 needs O set and Y clear, code 2 needs only O, and a second begin answers -19.
    const TransactionCase cases[] = {
        {"begin writing", kModeOpen, 0, 0, kModeOpen | kModeInFreeze, true},
        {"begin writing, read-only", kModeOpen | kModeReadOnly, 0, -3, kModeOpen | kModeReadOnly, true},
        {"begin writing, not open", 0, 0, -3, 0, true},
        {"begin writing, Y alone", kModeReadOnly, 0, -3, kModeReadOnly, true},
        {"begin writing twice", kModeOpen | kModeInFreeze, 0, -19, kModeOpen | kModeInFreeze, true},
        {"end clearing", kModeOpen | kModeInFreeze, 1, 0, kModeOpen, true},
        {"end clearing without a begin", kModeOpen, 1, 0, kModeOpen, true},
        {"begin keeping", kModeOpen, 2, 0, kModeOpen | kModeInFreeze, false},
        {"begin keeping, read-only", kModeOpen | kModeReadOnly, 2, 0,
         kModeOpen | kModeReadOnly | kModeInFreeze, false},
        {"begin keeping, not open", kModeReadOnly, 2, -3, kModeReadOnly, false},
        {"begin keeping twice", kModeOpen | kModeInFreeze, 2, -19, kModeOpen | kModeInFreeze, false},
        {"end keeping", kModeOpen | kModeInFreeze, 3, 0, kModeOpen, false},
        {"end keeping without a begin", 0, 3, 0, 0, false},
        {"unknown code 4", kModeOpen, 4, -16, kModeOpen, false},
        {"unknown code -1", kModeOpen | kModeInFreeze, -1, -16, kModeOpen | kModeInFreeze, false},
        {"code 0x10000 is 0 in 16 bits", kModeOpen, 0x10000, 0, kModeOpen | kModeInFreeze, true},
    };
    for (const TransactionCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Fzbuf for each case, so no content or mark carries over from an earlier row.
        const HostWord fzbuf = newFzbuf(4);
        StpFzbufPutBytes(rec<StasisFzbuf>(fzbuf), "0123456789", 0, 10);  // one chained chunk
        // Setting the extra bits here lets the check below show that the call changed only the
        // transaction bits.
        statusRecord.mode = c.modeBefore | kOther;
        // The result comes back as an integer, never as a failure: `code` stays 0.
        EXPECT_EQ(primitive(fzbuf, 264, refhost::tagged(c.code)), refhost::tagged(c.result));
        EXPECT_EQ(statusRecord.code, 0);
        EXPECT_EQ(statusRecord.mode, c.modeAfter | kOther);
        // Ten bytes remain exactly when the code keeps the buffer; otherwise the size drops to
        // zero.
        EXPECT_EQ(StpFzbufSize(rec<StasisFzbuf>(fzbuf)), c.clearsBuffer ? 0u : 10u);
        if (c.clearsBuffer) {
            // Clearing also unlinks the chained chunk, not only the count in the first chunk.
            EXPECT_EQ(+rec<StasisFzbuf>(fzbuf)->next, 0u);
        }
    }
}

TEST_F(FreezeTransaction, AStoredValuesFreezeRunsFromBeginToEnd) {
    const HostWord fzbuf = newFzbuf(8);
    StpFzbufPutBytes(rec<StasisFzbuf>(fzbuf), "stale", 0, 5);
    // Code 0 begins the transaction and clears the five stale bytes, so they are absent from the
    // final content.
    EXPECT_EQ(primitive(fzbuf, 264, refhost::tagged(0)), refhost::tagged(0));
    EXPECT_EQ(primitive(fzbuf, 265, refhost::tagged(100)), host.trueObject());
    primitive(fzbuf, 262, refhost::tagged(0x42));
    // Code 3 ends it while keeping what primitives 265 and 262 appended.
    EXPECT_EQ(primitive(fzbuf, 264, refhost::tagged(3)), refhost::tagged(0));
    EXPECT_EQ(statusRecord.mode, kModeOpen);
    EXPECT_EQ(contentOf(fzbuf), (Bytes{0xA8, 0x64, 0x42}));  // kept for the value's writer
}

}  // namespace
}  // namespace stasis::test
