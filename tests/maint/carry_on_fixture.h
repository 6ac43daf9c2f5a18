// A host that stores byte strings in a reference database, commits, meets a failure, and carries
// on in the same process: the strings of each entry and round, the host's model of what is
// committed, and the checks of what another process would open. Shared by the cases that go
// through the shipped binary (carry_on_test.cpp) and those that inject failures into the
// library's objects (carry_on_objects_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "host_fixture.h"
#include "refhost/database.h"
#include "refhost/file_convention.h"
#include "temp_dir.h"

namespace stasis::test {

// The byte string entry `fi` holds after round `round`: the round in its first four bytes, then a
// pattern of both. A few are larger than the Fzbuf's first chunk, so that storing them chains
// chunk memory, and larger than the Fsbuf, so that they go to the file past the buffer. From
// round 3 on the strings grow with each round, so that every round appends.
inline Bytes contentFor(std::int32_t fi, int round) {
    std::size_t length = 4 + static_cast<std::size_t>((fi * 37 + round * 101) % 300);
    if (fi % 16 == 5) length = 5000 + static_cast<std::size_t>(round);
    if (round >= 3) length = static_cast<std::size_t>(64 * round + fi);
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(fi * 7 + round * 13 + i);
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(round >> (8 * (3 - i)));
    return bytes;
}

// The round whose string `bytes` is for entry `fi`, or -1.
inline int roundOf(std::int32_t fi, const Bytes &bytes) {
    if (bytes.size() < 4) return -1;
    int round = 0;
    for (std::size_t i = 0; i < 4; ++i) round = (round << 8) | bytes[i];
    return round >= 0 && bytes == contentFor(fi, round) ? round : -1;
}

// What the host believes of each entry: the round of its committed value and of a value stored
// with 0 but not committed yet.
struct HostModel {
    std::map<std::int32_t, int> committed;
    std::map<std::int32_t, int> pending;

    void commitPending() {
        for (auto [fi, round] : pending) committed[fi] = round;
        pending.clear();
    }
};

struct Shape {
    const char *name;
    std::uint16_t mode;
    std::uint16_t stride;
};
inline constexpr Shape kShapes[] = {{"plain", 0, 16}, {"alternate (U)", STASIS_MODE_U, 24}};

class CarryOnHost : public BoundHost {
protected:
    static constexpr std::int32_t kEntries = 48;
    static constexpr std::uint32_t kFsbufBytes = 1024;  // small, so that stores write back often

    CarryOnHost() { refhost::installStandardSizeClasses(); }

    // Where the copies of a file as another process would see it go: beside the file there may be
    // no room.
    TempDir scratch;

    std::unique_ptr<refhost::Database> open(OpenFile &file, const Shape &shape) {
        return std::make_unique<refhost::Database>(host, file.handle(), shape.mode, 8, shape.stride, kFsbufBytes);
    }

    static std::int32_t store(refhost::Database &db, std::int32_t fi, int round) {
        const Bytes bytes = contentFor(fi, round);
        return db.storeBytesIn(db.data(), fi, bytes);
    }

    // The round each entry of `db` reads, -1 for a value that is not one of this test's.
    static std::map<std::int32_t, int> roundsIn(refhost::Database &db) {
        std::map<std::int32_t, int> found;
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
            Bytes bytes;
            found[fi] = db.bytesIn(db.data(), fi, bytes) == 0 ? roundOf(fi, bytes) : -1;
        }
        return found;
    }

    // A database at `path` with every entry committed in round 0.
    void createCommitted(const std::string &path, const Shape &shape, HostModel &model) {
        std::remove(path.c_str());
        OpenFile file(path);
        auto db = open(file, shape);
        ASSERT_EQ(db->create(), 0);
        db->reserve(kEntries);
        for (std::int32_t fi = 1; fi <= kEntries; ++fi) {
            ASSERT_EQ(store(*db, fi, 0), 0);
            model.pending[fi] = 0;
        }
        ASSERT_EQ(db->commit(), 0);
        model.commitPending();
    }

    // Opens a copy of the file as another process would find it now, and checks that it holds
    // the committed values, or, where the failed commit got as far as its marker, the values
    // stored with 0 in their place: all of them or none.
    void expectFileHoldsCommitted(const std::string &path, const HostModel &model, bool commitAnswered0,
                                  const Shape &shape) {
        const std::string copy = scratch.file("seen.db");
        // Removed first rather than overwritten: MinGW's copy_file refuses an existing target
        // even when asked to overwrite it.
        std::filesystem::remove(copy);
        std::filesystem::copy_file(path, copy);
        OpenFile file(copy);
        auto db = open(file, shape);
        ASSERT_EQ(db->load(), kEntries);
        const std::map<std::int32_t, int> seen = roundsIn(*db);
        HostModel after = model;
        after.commitPending();
        if (commitAnswered0) {
            EXPECT_EQ(seen, after.committed) << "a commit answered 0 without the values on disk";
        } else {
            EXPECT_TRUE(seen == model.committed || seen == after.committed)
                << "a failed commit left a mix of committed and new values";
        }
    }

    // Once the cause of a failure is gone: stores again what was refused, commits, reads a value,
    // stores more, commits, and opens the file afresh.
    void carryOn(const std::string &path, const Shape &shape, refhost::Database &db, HostModel &model,
                 const std::vector<std::int32_t> &refused) {
        for (std::int32_t fi : refused) {
            ASSERT_EQ(store(db, fi, 1), 0) << "entry " << fi << " stored again";
            model.pending[fi] = 1;
        }
        ASSERT_EQ(db.commit(), 0);
        model.commitPending();
        {
            Bytes bytes;
            ASSERT_EQ(db.bytesIn(db.data(), 1, bytes), 0);
            EXPECT_EQ(bytes, contentFor(1, model.committed[1]));
        }
        for (std::int32_t fi = 5; fi <= kEntries; fi += 5) {
            ASSERT_EQ(store(db, fi, 2), 0);
            model.pending[fi] = 2;
        }
        ASSERT_EQ(db.commit(), 0);
        model.commitPending();

        OpenFile file(path);
        auto reopened = open(file, shape);
        ASSERT_EQ(reopened->load(), kEntries);
        EXPECT_EQ(roundsIn(*reopened), model.committed);
    }
};

}  // namespace stasis::test
