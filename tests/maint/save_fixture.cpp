/*
 * Builds the files the save tests work on and reads them back as a second reader would.
 * makeSaveTable zeroes the head, optionally plants a save-state byte, and lays a table over the
 * file. storeValue and save drive the host primitives 268, 271 and 275. stobAt parses one stob
 * record from raw file bytes, and resolvedPosition uses it to pick the position that a reader
 * takes as the current value.
 */
#include "save_fixture.h"

#include <vector>

namespace stasis::test {

refhost::TableBuilder SaveTest::makeSaveTable(std::uint16_t stride, std::uint16_t mode, std::uint8_t state) {
    // The head is zero-filled up to kStart before any state byte is written over it, so a test
    // that passes no state sees 0 at the save-state offset.
    padFile(0);
    padFile(kStart);
    if (state != 0) {
        const Handle fd = openFile(path, false);
        EXPECT_EQ(writeAt(fd, &state, 1, STASIS_SAVE_STATE_OFFSET), 1);
        closeFile(fd);
    }
    return makeFileTable(stride, 4, 1, mode);
}

void SaveTest::storeValue(const refhost::TableBuilder &table, std::int32_t fi, std::uint8_t content) {
    primitive(table, 268, refhost::tagged(content), refhost::tagged(fi));
    fillFzbuf(table, {content, content, content});
    // The code is cleared first so that the assert below sees only what primitive 271 left, not a
    // code from an earlier call.
    record().code = 0;
    primitive(table, 271, refhost::tagged(fi));
    ASSERT_EQ(record().code, 0) << "writing the value of " << fi;
}

std::int32_t SaveTest::save(const refhost::TableBuilder &table, std::int32_t selector) {
    return refhost::untagged(primitive(table, 275, refhost::tagged(selector)));
}

FileStob SaveTest::stobAt(const std::vector<std::uint8_t> &bytes, std::uint32_t recPos) {
    EXPECT_EQ(bytes.at(recPos), 0xFF) << "stob record at " << recPos;
    FileStob s;
    // A record starts with 0xFF; its positions are big-endian at offsets 2 and 6 and its flags at
    // 11; a nonzero byte 1 means the alternate pair follows at 12 and 16.
    s.valPos = be32(bytes, recPos + 2);
    s.valPosNew = be32(bytes, recPos + 6);
    s.flags = bytes.at(recPos + 11);
    if (bytes.at(recPos + 1) != 0) {
        s.altPos = be32(bytes, recPos + 12);
        s.altPosNew = be32(bytes, recPos + 16);
    }
    return s;
}

std::uint32_t SaveTest::resolvedPosition(const std::vector<std::uint8_t> &bytes, std::uint32_t recPos) {
    const FileStob s = stobAt(bytes, recPos);
    // D alone is not enough: with D set but the state still finished, as after pass 1 on its own,
    // the committed position is used.
    const bool newer = (s.flags & STASIS_STOB_D) != 0 &&
                       bytes.at(STASIS_SAVE_STATE_OFFSET) == STASIS_SAVE_STATE_COMMITTING;
    if ((s.flags & STASIS_STOB_O) != 0) return newer ? s.altPosNew : s.altPos;
    return newer ? s.valPosNew : s.valPos;
}

}  // namespace stasis::test
