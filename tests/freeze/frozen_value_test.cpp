// The frozen value format: the writer's bytes for every form, round trips through primitives 265
// and 261, the forms only the reader accepts, and every way a read is refused with the position
// left where it was.
#include <algorithm>
#include <random>

#include "freeze_fixture.h"
#include "temp_dir.h"

namespace stasis::test {
namespace {

using FrozenValue = FreezeHost;

struct Encoding {
    std::int32_t value;
    Bytes bytes;
};

// The written form of each value at and around the boundaries of the forms.
const Encoding kEncodings[] = {
    {0, {0x83}},
    {-1, {0x82}},
    {-3, {0x80}},
    {32, {0xA3}},
    {-4, {0xA7, 0xFC}},
    {33, {0xA8, 0x21}},
    {100, {0xA8, 0x64}},
    {-1024, {0xA4, 0x00}},
    {-1023, {0xA4, 0x01}},
    {10238, {0xCF, 0xFE}},
    {10239, {0xCF, 0xFF}},
    {10240, {0xF5, 0x28, 0x00}},
    {-1025, {0xF4, 0x04, 0x01}},
    {65535, {0xF5, 0xFF, 0xFF}},
    {-65535, {0xF4, 0xFF, 0xFF}},
    {65536, {0xF3, 0x01, 0x00, 0x00}},
    {-65536, {0xF2, 0x01, 0x00, 0x00}},
    {(1 << 24) - 1, {0xF3, 0xFF, 0xFF, 0xFF}},
    {-((1 << 24) - 1), {0xF2, 0xFF, 0xFF, 0xFF}},
    {1 << 24, {0xF1, 0x01, 0x00, 0x00, 0x00}},
    {-(1 << 24), {0xF0, 0x01, 0x00, 0x00, 0x00}},
    {(1 << 30) - 1, {0xF1, 0x3F, 0xFF, 0xFF, 0xFF}},
    {-(1 << 30), {0xF0, 0x40, 0x00, 0x00, 0x00}},
};

// The length of the written form, from the value ranges of the forms alone.
std::uint32_t formLength(std::int32_t n) {
    if (n >= -3 && n <= 32) return 1;
    if (n >= -1024 && n <= 10239) return 2;
    const std::int64_t magnitude = n < 0 ? -std::int64_t{n} : n;
    if (magnitude < (1 << 16)) return 3;
    if (magnitude < (1 << 24)) return 4;
    return 5;
}

TEST_F(FrozenValue, EachBoundaryIsWrittenInItsDocumentedFormAndReadsBack) {
    for (const Encoding &e : kEncodings) {
        SCOPED_TRACE(e.value);
        const HostWord fzbuf = newFzbuf(16);
        EXPECT_EQ(primitive(fzbuf, 265, refhost::tagged(e.value)), host.trueObject());
        EXPECT_EQ(contentOf(fzbuf), e.bytes);
        EXPECT_EQ(formLength(e.value), e.bytes.size());

        Bytes stream = e.bytes;
        stream.push_back(0x99);  // the next value's lead byte
        const HostWord fsbuf = memoryStream(stream);
        EXPECT_EQ(primitive(fsbuf, 261), refhost::tagged(e.value));
        EXPECT_EQ(StpFsbufGetPos(rec<StasisFsbuf>(fsbuf)), e.bytes.size());

        StpFsbufSetPos(rec<StasisFsbuf>(fsbuf), 0);
        EXPECT_EQ(StpFsbufThawInt(rec<StasisFsbuf>(fsbuf)), e.value);
        EXPECT_EQ(StpFsbufGetPos(rec<StasisFsbuf>(fsbuf)), e.bytes.size());
    }
}

TEST_F(FrozenValue, NilTrueAndFalseRoundTripAndObjectReferencesAreDeclined) {
    const HostWord fzbuf = newFzbuf(16);
    EXPECT_EQ(primitive(fzbuf, 265, host.nil()), host.trueObject());
    EXPECT_EQ(primitive(fzbuf, 265, host.trueObject()), host.trueObject());
    EXPECT_EQ(primitive(fzbuf, 265, host.falseObject()), host.trueObject());
    EXPECT_EQ(primitive(fzbuf, 265, host.byteObject(4)), host.falseObject());
    EXPECT_EQ(primitive(fzbuf, 265, host.array(2)), host.falseObject());
    EXPECT_EQ(statusRecord.code, 0);
    EXPECT_EQ(contentOf(fzbuf), (Bytes{0xF8, 0xF7, 0xF6}));  // declined values appended nothing

    const HostWord fsbuf = memoryStream(contentOf(fzbuf));
    EXPECT_EQ(primitive(fsbuf, 261), host.nil());
    EXPECT_EQ(primitive(fsbuf, 261), host.trueObject());
    EXPECT_EQ(primitive(fsbuf, 261), host.falseObject());
    EXPECT_EQ(primitive(fsbuf, 261), status);  // the end: the default, the status record
    EXPECT_EQ(StpFsbufGetPos(rec<StasisFsbuf>(fsbuf)), 3u);
}

// Every value within a few steps of a boundary, and a large random sample of the whole
// small-integer range (uniform, and uniform in bit length so that every form is well covered),
// frozen one after another into one Fzbuf, copied out, and thawed back in order.
TEST_F(FrozenValue, ManyIntegersRoundTripInSequence) {
    std::vector<std::int32_t> values;
    for (const Encoding &e : kEncodings)
        for (std::int32_t d = -3; d <= 3; ++d) {
            const std::int64_t v = std::int64_t{e.value} + d;
            if (v >= -(1 << 30) && v < (1 << 30)) values.push_back(static_cast<std::int32_t>(v));
        }
    std::mt19937 random(2024);
    std::uniform_int_distribution<std::int32_t> anyValue(-(1 << 30), (1 << 30) - 1);
    for (int i = 0; i < 150000; ++i) {
        values.push_back(anyValue(random));
        const auto bits = random() % 31;
        const auto magnitude = static_cast<std::int32_t>(random() & ((1u << bits) - 1));
        values.push_back(random() % 2 != 0 ? magnitude : -magnitude);
    }

    const HostWord fzbuf = newFzbuf(1000);
    std::uint32_t expectedSize = 0;
    for (std::int32_t v : values) {
        ASSERT_EQ(primitive(fzbuf, 265, refhost::tagged(v)), host.trueObject()) << v;
        expectedSize += formLength(v);
    }
    auto *head = rec<StasisFzbuf>(fzbuf);
    ASSERT_EQ(StpFzbufSize(head), expectedSize);

    const HostWord fsbuf = memoryStream({}, expectedSize);
    ASSERT_EQ(StpFzbufToFsbuf(head, rec<StasisFsbuf>(fsbuf)), 0);
    StpFsbufSetPos(rec<StasisFsbuf>(fsbuf), 0);
    std::uint32_t position = 0;
    for (std::int32_t v : values) {
        ASSERT_EQ(primitive(fsbuf, 261), refhost::tagged(v));
        position += formLength(v);
        ASSERT_EQ(StpFsbufGetPos(rec<StasisFsbuf>(fsbuf)), position) << v;
    }
    EXPECT_EQ(primitive(fsbuf, 261), status);
}

struct ReadCase {
    const char *what;
    Bytes bytes;
    std::int32_t thawInt;     // StpFsbufThawInt's answer
    bool thawIntReads;        // whether it advances past the bytes
    std::int32_t thawResult;  // StpFsbufThaw's answer as an untagged integer, or:
    bool thawDefault;         //   the default, with the position unchanged
};

TEST_F(FrozenValue, ReadersAcceptEveryWellFormedFormAndRefuseTheRestInPlace) {
    const ReadCase cases[] = {
        {"two-byte form of -1", {0xA7, 0xFF}, -1, true, -1, false},
        {"two-byte magnitude 5", {0xF5, 0x00, 0x05}, 5, true, 5, false},
        {"three-byte magnitude 1", {0xF3, 0x00, 0x00, 0x01}, 1, true, 1, false},
        {"three-byte magnitude -1", {0xF2, 0x00, 0x00, 0x01}, -1, true, -1, false},
        {"four-byte magnitude 7", {0xF1, 0x00, 0x00, 0x00, 0x07}, 7, true, 7, false},
        {"F1 80..: a negative integer, no small integer", {0xF1, 0x80, 0x00, 0x00, 0x00},
         INT32_MIN, true, 0, true},
        {"2^30: one past the small integers", {0xF1, 0x40, 0x00, 0x00, 0x00}, 1 << 30, true, 0, true},
        {"-2^30 - 1", {0xF0, 0x40, 0x00, 0x00, 0x01}, -(1 << 30) - 1, true, 0, true},
        {"largest negated magnitude", {0xF0, 0x7F, 0xFF, 0xFF, 0xFF}, -0x7FFFFFFF, true, 0, true},
        {"F0 80..: no integer", {0xF0, 0x80, 0x00, 0x00, 0x00}, 0, false, 0, true},
        {"lead 7F", {0x7F, 0x83}, 0, false, 0, true},
        {"lead 00", {0x00}, 0, false, 0, true},
        {"lead D0", {0xD0, 0x83}, 0, false, 0, true},
        {"lead EF", {0xEF}, 0, false, 0, true},
        {"lead F9", {0xF9}, 0, false, 0, true},
        {"lead FD", {0xFD, 0x00, 0x00}, 0, false, 0, true},
        {"lead FF", {0xFF}, 0, false, 0, true},
        {"three-byte form cut short", {0xF3, 0x01, 0x02}, 0, false, 0, true},
        {"two-byte form cut short", {0xA4}, 0, false, 0, true},
        {"two-byte magnitude cut short", {0xF5, 0x01}, 0, false, 0, true},
        {"four-byte form cut short", {0xF0, 0x00, 0x00, 0x00}, 0, false, 0, true},
        {"lead alone", {0xF1}, 0, false, 0, true},
        {"no data", {}, 0, false, 0, true},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes stream(2 + c.bytes.size(), 0xEE);  // the read starts at position 2, not at 0
        std::copy(c.bytes.begin(), c.bytes.end(), stream.begin() + 2);
        // No spare buffer bytes: a read past the data would leave the host object (caught by
        // ASan).
        const HostWord fsbuf = memoryStream(stream);
        auto *record = rec<StasisFsbuf>(fsbuf);
        const std::uint32_t start = 2;
        const std::uint32_t end = start + static_cast<std::uint32_t>(c.bytes.size());

        StpFsbufSetPos(record, start);
        EXPECT_EQ(StpFsbufThawInt(record), c.thawInt);
        EXPECT_EQ(StpFsbufGetPos(record), c.thawIntReads ? end : start);

        StpFsbufSetPos(record, start);
        const HostWord answer = primitive(fsbuf, 261);
        EXPECT_EQ(statusRecord.code, 0);
        if (c.thawDefault) {
            EXPECT_EQ(answer, status);
            EXPECT_EQ(StpFsbufGetPos(record), start);
        } else {
            EXPECT_EQ(answer, refhost::tagged(c.thawResult));
            EXPECT_EQ(StpFsbufGetPos(record), end);
        }
        EXPECT_EQ(+record->valid, stream.size()) << "a refused read must not extend the stream";
    }
}

TEST_F(FrozenValue, SpecialObjectsAreNoIntegersToTheIntegerReader) {
    for (std::uint8_t lead : Bytes{0xF6, 0xF7, 0xF8}) {
        const HostWord fsbuf = memoryStream({lead});
        EXPECT_EQ(StpFsbufThawInt(rec<StasisFsbuf>(fsbuf)), 0);
        EXPECT_EQ(StpFsbufGetPos(rec<StasisFsbuf>(fsbuf)), 0u);
    }
}

// A file read through a buffer of 7 bytes: forms straddle refills, and a form cut short by the
// end of the file leaves its bytes readable at the same position.
TEST_F(FrozenValue, ValuesReadBackFromAFileThroughASmallBuffer) {
    TempDir dir;
    const Handle fd = openFile(dir.file("values"));
    const HostWord fsbuf = host.fsbufObject(7);
    auto *stream = rec<StasisFsbuf>(fsbuf);
    StpFsbufInit(stream, fd);

    std::vector<HostWord> values{host.nil(), host.trueObject(), host.falseObject()};
    for (const Encoding &e : kEncodings) values.push_back(refhost::tagged(e.value));
    for (int round = 0; round < 3; ++round) values.insert(values.end(), values.begin(), values.end());
    const HostWord fzbuf = newFzbuf(64);
    for (HostWord v : values) ASSERT_EQ(primitive(fzbuf, 265, v), host.trueObject());
    StpFzbufPutBytes(rec<StasisFzbuf>(fzbuf), "\xF3\x01\x02", 0, 3);  // cut short by the end
    ASSERT_EQ(StpFzbufToFsbuf(rec<StasisFzbuf>(fzbuf), stream), 0);
    ASSERT_EQ(StpFsbufFlush(stream), 0);

    StpFsbufSetPos(stream, 0);
    for (HostWord v : values) ASSERT_EQ(primitive(fsbuf, 261), v);
    const std::uint32_t tail = StpFsbufGetPos(stream);
    EXPECT_EQ(primitive(fsbuf, 261), status);
    EXPECT_EQ(StpFsbufGetPos(stream), tail);
    EXPECT_EQ(StpFsbufThawInt(stream), 0);
    EXPECT_EQ(StpFsbufGetPos(stream), tail);
    EXPECT_EQ(StpFsbufGetByte(stream), 0xF3);
    closeFile(fd);
}

}  // namespace
}  // namespace stasis::test
