// The end of the file after a period of sharing. Outside mode M the Fsbuf appends at the length
// its own calls left, without asking the system; while the file is shared another process may
// append. A host that shared the file and then has it alone again must not append at a length it
// learned before or during the sharing: that would write over the other process's record. Two real
// processes, each with its own descriptor, take turns through pipes.

#include <gtest/gtest.h>

#include "posix_only.h"
#include "tables_fixture.h"

#if STASIS_POSIX
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using refhost::TableBuilder;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kStart = 64;

[[maybe_unused]] Bytes content(std::uint8_t seed, std::size_t length) {
    Bytes b(length);
    for (std::size_t k = 0; k < length; ++k) b[k] = static_cast<std::uint8_t>(seed + k);
    return b;
}

class SharedEnd : public stasis::test::TablesTest {
protected:
    std::uint32_t append(const TableBuilder &table, const Bytes &bytes) {
        fillFzbuf(table, bytes);
        return FsbufFreezeFzbufAt(&record(), fsbufOf(table), fzbufOf(table), 0, 2);
    }

    void setMode(const TableBuilder &table, bool byExpression, bool shared) {
        if (byExpression) {
            const HostWord expression = host.byteObject(shared ? "=M" : "=m");
            StpFl(&record(), stocOf(table), STASIS_FL_TARGET_MODE, expression);
        } else if (shared) {
            record().mode = static_cast<std::uint16_t>(record().mode | STASIS_MODE_M);
        } else {
            record().mode = static_cast<std::uint16_t>(record().mode & ~STASIS_MODE_M);
        }
    }
};

TEST_F(SharedEnd, AnAppendAfterAPeriodOfSharingLandsBehindTheOtherUsersRecord) {
    STASIS_SKIP_ON_WINDOWS("forks the other user's process");
#if STASIS_POSIX
    struct Case {
        const char *how;
        bool byExpression;    // M set and cleared through a flag expression, else in the record
        bool appendWhileShared;  // this host appends once while M is set, before the other does
        bool emptyAfter;      // StpFsbufEmpty after M is cleared
    };
    const Case cases[] = {
        {"M set and cleared in the record, then StpFsbufEmpty", false, false, true},
        {"appended while shared, M cleared in the record", false, true, false},
        {"M set and cleared by flag expressions", true, false, false},
        {"appended while shared, M cleared by a flag expression, StpFsbufEmpty", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        padFile(kStart);
        TableBuilder table = makeFileTable(16);
        StpFsbufInit(fsbufOf(table), db.handle());
        const std::uint32_t first = append(table, content(1, 20));
        ASSERT_EQ(first, kStart);
        ASSERT_EQ(StpFsbufFlush(fsbufOf(table)), 0);

        int toOther[2], fromOther[2];
        ASSERT_EQ(::pipe(toOther), 0);
        ASSERT_EQ(::pipe(fromOther), 0);
        const pid_t other = ::fork();
        ASSERT_GE(other, 0);
        if (other == 0) {
            // The other user: its own descriptor and Fsbuf, mode M. It appends one record when
            // told to and reports where it went.
            char go = 0;
            if (::read(toOther[0], &go, 1) != 1) ::_exit(2);
            const stasis::test::Handle fd = stasis::test::openFile(path, false);
            record().mode = STASIS_MODE_O | STASIS_MODE_M;
            TableBuilder theirs(host, 8, 16, {status, host.fsbufObject(4096), host.fzbufObject(256)});
            StpFsbufInit(fsbufOf(theirs), fd);
            StpFzbufInit(fzbufOf(theirs), 0);
            std::uint32_t at = 0;
            while ((at = append(theirs, content(100, 30))) == 0)
                if (record().code != STASIS_E_LOCK) ::_exit(3);
            if (StpFsbufFlush(fsbufOf(theirs)) != 0) ::_exit(4);
            if (::write(fromOther[1], &at, sizeof at) != sizeof at) ::_exit(5);
            ::_exit(0);
        }

        setMode(table, c.byExpression, true);
        if (c.appendWhileShared) {
            ASSERT_NE(append(table, content(50, 10)), 0u);
        }
        const char go = 1;
        ASSERT_EQ(::write(toOther[1], &go, 1), 1);
        std::uint32_t theirs = 0;
        ASSERT_EQ(::read(fromOther[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
        int st = 0;
        ASSERT_EQ(::waitpid(other, &st, 0), other);
        ASSERT_TRUE(WIFEXITED(st));
        ASSERT_EQ(WEXITSTATUS(st), 0);
        for (int fd : {toOther[0], toOther[1], fromOther[0], fromOther[1]}) ::close(fd);

        setMode(table, c.byExpression, false);
        if (c.emptyAfter) {
            ASSERT_EQ(StpFsbufEmpty(fsbufOf(table)), 0);
        }
        const std::uint32_t mine = append(table, content(200, 40));
        ASSERT_NE(mine, 0u);
        EXPECT_GT(mine, theirs) << "appended over the other user's record";

        // The other user's record is whole, and so is this host's.
        const Bytes bytes = fileBytes(table);
        const Bytes expectTheirs = content(100, 30), expectMine = content(200, 40);
        ASSERT_GE(bytes.size(), theirs + 2 + expectTheirs.size());
        EXPECT_EQ(bytes[theirs], 0xFD);
        EXPECT_EQ(Bytes(bytes.begin() + theirs + 2, bytes.begin() + theirs + 2 + expectTheirs.size()), expectTheirs);
        ASSERT_GE(bytes.size(), mine + 2 + expectMine.size());
        EXPECT_EQ(Bytes(bytes.begin() + mine + 2, bytes.begin() + mine + 2 + expectMine.size()), expectMine);
        record().mode = STASIS_MODE_O;
        record().code = 0;
    }
#endif
}

}  // namespace
