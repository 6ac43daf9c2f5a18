/*
 * Builds the table every table test works on. The constructor installs small size classes, and
 * makeFileTable binds a 4096-byte Fsbuf to the fixture's descriptor on the test file. The other
 * helpers look at that file through descriptors of their own. fileBytes(table) flushes the Fsbuf
 * before reading, and poke empties it around its write so the table never works from stale bytes.
 */
#include "tables_fixture.h"


#include <fstream>
#include <iterator>

namespace stasis::test {

TablesTest::TablesTest() { installSmallClasses(); }

void TablesTest::installSmallClasses() {
    // Class c gets bound bounds[c], so class 0 keeps bound 0 and the bounds rise to 1024.
    const std::uint32_t bounds[] = {0, 6, 8, 16, 64, 1024};
    for (std::uint32_t c = 0; c < std::size(bounds); ++c) StpStasisMisc("pi", 0, c, bounds[c], 0);
    StpStasisMisc("pi", 0, static_cast<HostWord>(-1), 0, 0);
}

refhost::TableBuilder TablesTest::makeFileTable(std::uint16_t stride, std::int32_t posCount,
                                               std::int32_t negCount, std::uint16_t mode) {
    // The status record is shared, so the mode must be set before the table is built over it; O is
    // always added.
    record().mode = static_cast<std::uint16_t>(mode | STASIS_MODE_O);
    refhost::TableBuilder table(host, 8, stride, {status, host.fsbufObject(4096), host.fzbufObject(256)});
    StpFsbufInit(fsbufOf(table), db.handle());
    StpFzbufInit(fzbufOf(table), 0);
    table.setCounts(posCount, negCount);
    return table;
}

void TablesTest::fillFzbuf(const refhost::TableBuilder &table, const std::vector<std::uint8_t> &bytes) {
    StpFzbufReset(fzbufOf(table));
    StpFzbufPutBytes(fzbufOf(table), bytes.data(), 0, static_cast<std::uint32_t>(bytes.size()));
}

void TablesTest::padFile(std::uint32_t bytes) {
    ASSERT_TRUE(resizeFile(db.handle(), bytes));
}

std::vector<std::uint8_t> TablesTest::fileBytes(const refhost::TableBuilder &table) {
    // EXPECT rather than ASSERT, so the bytes are still returned when the flush fails.
    EXPECT_EQ(StpFsbufFlush(fsbufOf(table)), 0);
    return fileBytes();
}

std::vector<std::uint8_t> TablesTest::fileBytes() const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void TablesTest::poke(const refhost::TableBuilder &table, std::uint32_t position,
                      const std::vector<std::uint8_t> &bytes) {
    ASSERT_EQ(StpFsbufEmpty(fsbufOf(table)), 0);
    {
        const OpenFile other(path);
        ASSERT_EQ(writeAt(other.handle(), bytes.data(), bytes.size(), position),
                  static_cast<std::int64_t>(bytes.size()));
    }
    // The buffer may hold the old bytes: read them fresh.
    StpFsbufSetPos(fsbufOf(table), 0);
    ASSERT_EQ(StpFsbufEmpty(fsbufOf(table)), 0);
}

// at() throws on a read past the end, failing the test instead of reading beyond the vector:
// {0x00, 0xAB, 0xCD, 0xEF} gives 0x00ABCDEF.
std::uint32_t be32(const std::vector<std::uint8_t> &bytes, std::size_t at) {
    return (std::uint32_t{bytes.at(at)} << 24) | (std::uint32_t{bytes.at(at + 1)} << 16) |
           (std::uint32_t{bytes.at(at + 2)} << 8) | bytes.at(at + 3);
}

}  // namespace stasis::test
