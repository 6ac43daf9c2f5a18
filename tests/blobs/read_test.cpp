// The blob readers (primitives 279, 280, 281, 283) on hand-written database files: records that
// are no blob records, heads cut short, a damaged length, and the refusals of every primitive.
#include "blob_fixture.h"
#include "refhost/file_convention.h"

namespace stasis::test {
namespace {

using refhost::tagged;

class BlobRead : public BlobTest {
protected:
    BlobDatabase db{host, dir, 24, status};

    // Appends `bytes` to the database file and points entry fi's committed value at them.
    std::uint32_t place(std::int32_t fi, const Bytes &bytes) {
        Bytes disk = db.onDisk();
        const auto at = static_cast<std::uint32_t>(disk.size());
        disk.insert(disk.end(), bytes.begin(), bytes.end());
        writeWholeFile(db.path(), disk);
        db.block(fi).flags = STASIS_STOB_V | STASIS_STOB_U;
        db.block(fi).valPos = at;
        return at;
    }

    HostWord handleOf(std::uint32_t handle) { return tagged(static_cast<std::int32_t>(handle)); }
};


TEST_F(BlobRead, ValueRecordsThatAreNoBlobs) {
    struct Case {
        const char *what;
        Bytes record;
        std::int16_t code;
        std::uint16_t mode = 0;
    };
    const Case cases[] = {
        {"frozen value: third byte not D5", {0xFD, 0x02, 0x05, 0x01, 0x02, 0xDD}, STASIS_E_MARKER},
        {"not a value record", {0xFF, 0x00, 0xD5, 0x01, 0, 0, 0, 'x'}, STASIS_E_MARKER},
        {"head cut short by the end of the file", {0xFD, 0x02}, STASIS_E_READ},
        // Strict mode checks the class of a record reached through a position from the file.
        {"strict: class 0", {0xFD, 0x00, 0xD5, 0x01, 0, 0, 0, 'x'}, STASIS_E_MARKER, STASIS_MODE_T},
        {"strict: class 218", {0xFD, 218, 0xD5, 0x01, 0, 0, 0, 'x'}, STASIS_E_MARKER, STASIS_MODE_T},
    };
    const std::uint32_t other = fileWith("other", {'x'});
    const std::uint16_t mode = record().mode;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        record().mode = static_cast<std::uint16_t>(mode | c.mode);
        writeWholeFile(db.path(), Bytes(64, 0));
        StpFsbufInit(db.fsbuf(), db.handle());
        place(1, c.record);
        const HostWord object = byteObject(Bytes(8, 0xEE));

        EXPECT_EQ(db.call(kGetBlobSize, tagged(1)), db.context);
        EXPECT_EQ(record().code, c.code);
        EXPECT_EQ(db.call(kGetBlob, handleOf(other), tagged(1)), db.context);
        EXPECT_EQ(record().code, c.code);
        EXPECT_EQ(db.call(kBlobToMem, object, tagged(1)), db.context);
        EXPECT_EQ(record().code, c.code);
        EXPECT_EQ(bytesOf(object, 8), Bytes(8, 0xEE));
        EXPECT_EQ(db.call(kCompareBlob, handleOf(other), tagged(1)), db.context);
        EXPECT_EQ(record().code, c.code);
        EXPECT_EQ(readWholeFile(dir.file("other")), Bytes{'x'}) << "nothing copied";
    }
}

TEST_F(BlobRead, ValuePositionPastTheEndOrAtTheFileHead) {
    db.block(2).flags = STASIS_STOB_V | STASIS_STOB_U;
    db.block(2).valPos = 100000;
    EXPECT_EQ(db.call(kGetBlobSize, tagged(2)), db.context);
    EXPECT_EQ(record().code, STASIS_E_READ);
    // Entry -1 is not in use: its block names no value, and position 0 holds the file head.
    EXPECT_EQ(db.call(kGetBlobSize, tagged(-1)), db.context);
    EXPECT_EQ(record().code, STASIS_E_MARKER);
}

// A blob head whose length word is cut off: the readers answer without a code, as a normal result.
TEST_F(BlobRead, LengthThatCannotBeRead) {
    place(1, {0xFD, 0x02, 0xD5, 0x03, 0x00});
    const std::uint32_t other = fileWith("other", {});
    EXPECT_EQ(db.call(kGetBlobSize, tagged(1)), tagged(-1));
    EXPECT_EQ(db.call(kGetBlob, handleOf(other), tagged(1)), falseObj());
    EXPECT_EQ(db.call(kBlobToMem, byteObject(Bytes(8)), tagged(1)), falseObj());
    EXPECT_EQ(db.call(kCompareBlob, handleOf(other), tagged(1)), tagged(STASIS_E_MARKER));
    EXPECT_EQ(record().code, 0);
}

// A length from a damaged file never decides how much lands in memory: it is checked against the
// object first, and copies and compares past the end of the file fail as unreadable.
TEST_F(BlobRead, DamagedLengthLargerThanTheFile) {
    place(1, {0xFD, 0x05, 0xD5, 0xFF, 0xFF, 0xFF, 0x00, 'a', 'b', 'c', 0xDD});
    const HostWord object = byteObject(Bytes(16, 0xEE));
    EXPECT_EQ(db.call(kGetBlobSize, tagged(1)), tagged(0xFFFFFF));
    EXPECT_EQ(db.call(kBlobToMem, object, tagged(1)), db.context);
    EXPECT_EQ(record().code, STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(bytesOf(object, 16), Bytes(16, 0xEE));

    const std::uint32_t target = fileWith("target", {});
    EXPECT_EQ(db.call(kGetBlob, handleOf(target), tagged(1)), db.context);
    EXPECT_EQ(record().code, STASIS_E_READ);
    const std::uint32_t other = fileWith("other", Bytes(20, 'a'));
    EXPECT_EQ(db.call(kCompareBlob, handleOf(other), tagged(1)), tagged(-1));
    EXPECT_EQ(record().code, 0);
}

TEST_F(BlobRead, CompareOnlyTheBlobsBytes) {
    const Bytes blob = {'b', 'l', 'o', 'b', '!'};
    place(1, {0xFD, 0x04, 0xD5, 5, 0, 0, 0, 'b', 'l', 'o', 'b', '!', 0xDD});
    struct Case {
        const char *what;
        Bytes file;
        HostWord answer;
    };
    const Case cases[] = {
        {"same bytes", blob, tagged(1)},
        {"same bytes followed by more", {'b', 'l', 'o', 'b', '!', '?', '?'}, tagged(1)},
        {"last byte differs", {'b', 'l', 'o', 'b', '?'}, tagged(0)},
        {"file one byte short", {'b', 'l', 'o', 'b'}, tagged(-1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(db.call(kCompareBlob, handleOf(fileWith("other", c.file)), tagged(1)), c.answer);
        EXPECT_EQ(record().code, 0);
    }
    EXPECT_EQ(db.call(kCompareBlob, tagged(0), tagged(1)), tagged(STASIS_E_BAD_ARGUMENT)) << "no file";
}

// Every primitive refuses a closed database, an open freeze transaction and an index not in use
// before it touches the file; stores also refuse a read-only database and a wrong operand, while
// the readers work on a read-only one.
TEST_F(BlobRead, Refusals) {
    ASSERT_EQ(db.call(kPutMemBlob, byteObject({'o', 'k'}), tagged(1)), trueObj());
    const HostWord file = handleOf(fileWith("file", {'o', 'k'}));
    const HostWord bytes = byteObject({'o', 'k'});
    const HostWord array = host.array(2);
    struct Call {
        std::int32_t number;
        HostWord a;
        bool hasIndexInB;
    };
    const Call calls[] = {
        {kPutBlob, file, true},       {kPutNullBlob, 0, false},   {kPutMemBlob, bytes, true},
        {kGetBlob, file, true},       {kBlobToMem, bytes, true},  {kGetBlobSize, 0, false},
        {kCompareBlob, file, true},
    };
    auto run = [&](const Call &call, std::int32_t fi) {
        return call.hasIndexInB ? db.call(call.number, call.a, tagged(fi)) : db.call(call.number, tagged(fi));
    };
    auto isStore = [](std::int32_t number) {
        return number == kPutBlob || number == kPutNullBlob || number == kPutMemBlob;
    };
    const Bytes disk = db.onDisk();
    for (const Call &call : calls) {
        SCOPED_TRACE(call.number);
        struct Case { std::uint16_t mode; std::int32_t fi; std::int16_t code; };
        const Case cases[] = {
            {0, 1, STASIS_E_NOT_OPEN},
            {STASIS_MODE_Y, 1, STASIS_E_NOT_OPEN},
            {STASIS_MODE_O | STASIS_MODE_Y, 1, static_cast<std::int16_t>(isStore(call.number) ? STASIS_E_NOT_OPEN : 0)},
            {STASIS_MODE_O | STASIS_MODE_N, 1, STASIS_E_IN_FREEZE},
            {STASIS_MODE_O, 7, STASIS_E_NOT_IN_USE},
            {STASIS_MODE_O, -4, STASIS_E_NOT_IN_USE},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << " fi " << c.fi);
            record().mode = c.mode;
            const std::uint8_t flags = db.block(c.fi).flags;
            const HostWord answer = run(call, c.fi);
            EXPECT_EQ(record().code, c.code);
            if (c.code != 0) {
                EXPECT_EQ(answer, db.context);
                EXPECT_EQ(db.block(c.fi).flags, flags) << "a refused store marks nothing";
            }
        }
    }
    EXPECT_EQ(db.onDisk(), disk) << "no refusal wrote anything";

    record().mode = STASIS_MODE_O;
    for (const HostWord notBytes : {array, tagged(5)}) {
        EXPECT_EQ(db.call(kPutMemBlob, notBytes, tagged(2)), db.context);
        EXPECT_EQ(record().code, STASIS_E_BAD_ARGUMENT);
        EXPECT_EQ(db.call(kBlobToMem, notBytes, tagged(1)), db.context);
        EXPECT_EQ(record().code, STASIS_E_BAD_ARGUMENT);
    }
    const HostWord shorter = byteObject({'-'});
    EXPECT_EQ(db.call(kBlobToMem, shorter, tagged(1)), db.context) << "one byte shorter than the blob";
    EXPECT_EQ(record().code, STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(bytesOf(shorter, 1), Bytes{'-'});
    EXPECT_EQ(db.call(kPutBlob, tagged(0), tagged(2)), db.context) << "no source file";
    EXPECT_EQ(record().code, STASIS_E_BAD_ARGUMENT);
    EXPECT_EQ(db.onDisk(), disk);
}

}  // namespace
}  // namespace stasis::test
