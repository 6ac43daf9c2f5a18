// Two processes storing blobs into one shared database at once (mode M). Each holds its own handle
// and its own table; the append lock serialises their appends, and a store that finds
// the lock taken is refused at once with -7, so the writers retry. Afterwards every blob record
// either process was told about holds exactly that process's bytes: none was overwritten.
#include <cstdio>
#include <cstring>

#include "blob_fixture.h"
#include "lock_bytes.h"
#include "posix_only.h"

#if STASIS_POSIX
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace stasis::test {
namespace {

using refhost::tagged;

#if STASIS_POSIX
constexpr int kWriters = 2;
constexpr int kStoresEach = 40;

Bytes contentOf(int writer, int store) {
    return pattern(static_cast<std::uint32_t>(200 + 37 * store + writer), static_cast<std::uint32_t>(writer * 1000 + store));
}

#endif

class SharedAppend : public BlobTest {};

#if STASIS_POSIX
// Runs in the child: stores kStoresEach blobs, retrying a store refused for the lock, and writes
// the position of every stored record to `out`. Exits 0 when every store succeeded.
[[noreturn]] void writer(refhost::RefHost &host, TempDir &dir, HostWord status, int id, int out,
                         const std::string &path, BlobTest &test) {
    ::alarm(120);
    (void)test;
    (void)path;
    BlobDatabase db(host, dir, 24, status, 512, "ignored" + std::to_string(id));
    // Bind this table's Fsbuf to the shared file through a handle of its own.
    const Handle fd = openFile(path, false);
    StpFsbufInit(db.fsbuf(), fd);
    auto &mode = refhost::recordOf<StasisStatusRecord>(status)->mode;
    mode = STASIS_MODE_O | STASIS_MODE_M;
    for (int i = 0; i < kStoresEach; ++i) {
        const Bytes bytes = contentOf(id, i);
        const HostWord object = host.byteObject(static_cast<std::uint32_t>(bytes.size()));
        std::memcpy(refhost::recordOf<std::uint8_t>(object), bytes.data(), bytes.size());
        const std::int32_t fi = 1 + i % 6;
        for (;;) {
            const HostWord answer = db.call(kPutMemBlob, object, tagged(fi));
            if (answer == host.trueObject()) break;
            if (refhost::recordOf<StasisStatusRecord>(status)->code != STASIS_E_LOCK) ::_exit(2);
            ::usleep(100);
        }
        const std::uint32_t position = db.block(fi).valPos;
        if (::write(out, &position, sizeof position) != sizeof position) ::_exit(3);
    }
    ::_exit(0);
}
#endif

TEST_F(SharedAppend, TwoProcessesAppendingAtOnceOverwriteNoRecord) {
    STASIS_SKIP_ON_WINDOWS("forks two writer processes");
#if STASIS_POSIX
    BlobDatabase db(host, dir, 24, status);
    pid_t children[kWriters];
    int pipes[kWriters][2];
    for (int id = 0; id < kWriters; ++id) {
        ASSERT_EQ(::pipe(pipes[id]), 0);
        children[id] = ::fork();
        ASSERT_GE(children[id], 0);
        if (children[id] == 0) {
            ::close(pipes[id][0]);
            writer(host, dir, status, id, pipes[id][1], db.path(), *this);
        }
        ::close(pipes[id][1]);
    }
    std::vector<std::uint32_t> positions[kWriters];
    for (int id = 0; id < kWriters; ++id) {
        std::uint32_t position = 0;
        while (::read(pipes[id][0], &position, sizeof position) == sizeof position)
            positions[id].push_back(position);
        ::close(pipes[id][0]);
        int wstatus = 0;
        ASSERT_EQ(::waitpid(children[id], &wstatus, 0), children[id]);
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "writer " << id << " " << wstatus;
    }

    const Bytes disk = db.onDisk();
    for (int id = 0; id < kWriters; ++id) {
        ASSERT_EQ(positions[id].size(), static_cast<std::size_t>(kStoresEach));
        for (int i = 0; i < kStoresEach; ++i) {
            SCOPED_TRACE(testing::Message() << "writer " << id << " store " << i);
            const std::uint32_t at = positions[id][static_cast<std::size_t>(i)];
            const Bytes bytes = contentOf(id, i);
            ASSERT_LE(at + 7 + bytes.size(), disk.size());
            EXPECT_EQ(disk[at], 0xFD);
            EXPECT_EQ(disk[at + 2], 0xD5);
            EXPECT_EQ(loadLE32(&disk[at + 3]), bytes.size());
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), disk.begin() + at + 7));
        }
    }
#endif
}

}  // namespace
}  // namespace stasis::test

namespace stasis::test {
namespace {

using refhost::tagged;

// Another handle holding the append lock: the store is refused at once with -7 and writes
// nothing; once the byte is free the same store succeeds.
TEST_F(SharedAppend, AStoreFindingTheAppendLockTakenIsRefusedAtOnce) {
    BlobDatabase db(host, dir, 16, status);
    record().mode = STASIS_MODE_O | STASIS_MODE_M;
    const OpenFile other(db.path());
    ASSERT_EQ(stasis::test::lockRegion(other.handle(), kAppendLockByte, 1, 1), 0);
    const Bytes before = db.onDisk();
    const HostWord object = byteObject(pattern(50));

    EXPECT_EQ(db.call(kPutMemBlob, object, tagged(1)), db.context);
    EXPECT_EQ(record().code, STASIS_E_LOCK);
    EXPECT_EQ(db.call(kPutNullBlob, tagged(2)), db.context);
    EXPECT_EQ(record().code, STASIS_E_LOCK);
    EXPECT_EQ(db.onDisk(), before);
    EXPECT_EQ(db.block(1).valPos, 0u);

    ASSERT_EQ(stasis::test::lockRegion(other.handle(), kAppendLockByte, 1, 0), 0);
    EXPECT_EQ(db.call(kPutMemBlob, object, tagged(1)), trueObj());
    EXPECT_EQ(db.call(kGetBlobSize, tagged(1)), tagged(50));
    EXPECT_EQ(stasis::test::lockRegion(other.handle(), kAppendLockByte, 1, 1), 0) << "the store let the byte go";
}

}  // namespace
}  // namespace stasis::test
