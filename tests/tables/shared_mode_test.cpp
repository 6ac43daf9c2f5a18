// Shared mode between processes: two writers append value records and stob records to one file
// at once. Every record must be found intact where its writer was told it lies: the append lock
// serialises the appends and each writer's buffer reaches the file before the lock is let go.

#include <gtest/gtest.h>

#include <algorithm>

#include "posix_only.h"
#include "tables_fixture.h"

#if STASIS_POSIX
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "lock_bytes.h"

namespace {

using refhost::TableBuilder;
using stasis::test::be32;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kStart = 64;
constexpr int kWriters = 2;
constexpr std::uint32_t kAppendsPerWriter = 300;

// The content of value number i of writer w: its length varies so that records of many classes
// interleave.
Bytes valueContent(int w, std::uint32_t i) {
    Bytes b(3 + (i * 7) % 50);
    for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<std::uint8_t>(w * 100 + i + k);
    return b;
}

struct Written {
    std::uint32_t valuePos;
    std::uint32_t recordPos;
};

class SharedMode : public stasis::test::TablesTest {
protected:
    // One writer: its own descriptor (its own lock owner), its own Fsbuf, mode M. Writes the
    // positions it was given to `log`. Runs in a child process; the exit code tells the outcome.
#if STASIS_POSIX
    [[noreturn]] void writer(int w, const std::string &log) {
        const stasis::test::Handle fd = stasis::test::openFile(path, false);
        record().mode = STASIS_MODE_O | STASIS_MODE_M;
        TableBuilder table(host, 8, 16, {status, host.fsbufObject(4096), host.fzbufObject(256)});
        StpFsbufInit(fsbufOf(table), fd);
        StpFzbufInit(fzbufOf(table), 0);
        std::vector<Written> written;
        for (std::uint32_t i = 0; i < kAppendsPerWriter; ++i) {
            fillFzbuf(table, valueContent(w, i));
            // The append lock never waits: a writer that finds it taken tries again, as a host does.
            std::uint32_t at = 0;
            while ((at = FsbufFreezeFzbufAt(&record(), fsbufOf(table), fzbufOf(table), 0, 2)) == 0)
                if (record().code != STASIS_E_LOCK) ::_exit(2);
            StasisStobBlock &b = blockOf(table, 1);
            b = StasisStobBlock{};
            b.valPos = at;
            b.valPosNew = (static_cast<std::uint32_t>(w) << 24) | i;
            std::int32_t result = 0;
            while ((result = FreezeStob(stocOf(table), &b)) == STASIS_E_LOCK) {
            }
            if (result != 0) ::_exit(3);
            written.push_back({at, b.recPos});
        }
        FILE *out = std::fopen(log.c_str(), "wb");
        if (out == nullptr || std::fwrite(written.data(), sizeof(Written), written.size(), out) != written.size())
            ::_exit(4);
        std::fclose(out);
        ::_exit(0);
    }
#endif
};

TEST_F(SharedMode, TwoProcessesAppendingAtOnceOverwriteNoRecord) {
    STASIS_SKIP_ON_WINDOWS("forks two writer processes");
#if STASIS_POSIX
    padFile(kStart);
    pid_t children[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        children[w] = ::fork();
        ASSERT_GE(children[w], 0);
        if (children[w] == 0) writer(w, dir.file("log" + std::to_string(w)));
    }
    for (pid_t child : children) {
        int st = 0;
        ASSERT_EQ(::waitpid(child, &st, 0), child);
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 0);
    }

    const Bytes contents = fileBytes();
    std::vector<std::uint32_t> starts;
    for (int w = 0; w < kWriters; ++w) {
        SCOPED_TRACE(w);
        std::vector<Written> written(kAppendsPerWriter);
        FILE *in = std::fopen(dir.file("log" + std::to_string(w)).c_str(), "rb");
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(std::fread(written.data(), sizeof(Written), written.size(), in), written.size());
        std::fclose(in);
        for (std::uint32_t i = 0; i < kAppendsPerWriter; ++i) {
            const Bytes content = valueContent(w, i);
            const std::uint32_t v = written[i].valuePos, r = written[i].recordPos;
            ASSERT_LE(v + 2 + content.size(), contents.size());
            ASSERT_EQ(contents[v], 0xFD) << "value " << i;
            ASSERT_EQ(Bytes(contents.begin() + v + 2, contents.begin() + v + 2 + content.size()), content) << "value " << i;
            ASSERT_EQ(contents.at(r), 0xFF) << "record " << i;
            ASSERT_EQ(be32(contents, r + 2), v) << "record " << i;
            ASSERT_EQ(be32(contents, r + 6), (static_cast<std::uint32_t>(w) << 24) | i) << "record " << i;
            starts.push_back(v);
            starts.push_back(r);
        }
    }
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(std::adjacent_find(starts.begin(), starts.end()), starts.end()) << "two records at one place";
#endif
}

}  // namespace

namespace {

// A byte held by another handle: the writers report the lock's status and leave nothing locked
// behind them.
TEST_F(SharedMode, ALockHeldElsewhereIsReportedAndNothingStaysLocked) {
    padFile(kStart);
    TableBuilder table = makeFileTable(16, 4, 0, STASIS_MODE_M);
    fillFzbuf(table, valueContent(0, 20));  // 23 bytes: class 64
    const std::uint32_t first = FsbufFreezeFzbufAt(&record(), fsbufOf(table), fzbufOf(table), 0, 2);
    ASSERT_NE(first, 0u);
    const Bytes before = fileBytes(table);
    stasis::test::OpenFile other(path);

    struct Case {
        const char *what;
        std::uint64_t heldByte;
        bool stobRecord;
        std::uint32_t oldPosition;
    };
    const Case cases[] = {
        {"append lock held: value record", STASIS_APPEND_LOCK_BYTE, false, 0},
        {"append lock held: stob record", STASIS_APPEND_LOCK_BYTE, true, 0},
        {"record's head byte held: rewrite in place", first, false, first},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(stasis::test::lockRegion(other.handle(), c.heldByte, 1, 1), 0);
        record().code = 0;
        if (c.stobRecord) {
            EXPECT_EQ(FreezeStob(stocOf(table), &blockOf(table, 2)), STASIS_E_LOCK);
            EXPECT_EQ(blockOf(table, 2).recPos, 0u);
        } else {
            fillFzbuf(table, valueContent(1, 1));
            EXPECT_EQ(FsbufFreezeFzbufAt(&record(), fsbufOf(table), fzbufOf(table), c.oldPosition, 2), 0u);
            EXPECT_EQ(record().code, STASIS_E_LOCK);
        }
        ASSERT_EQ(stasis::test::lockRegion(other.handle(), c.heldByte, 1, 0), 0);
        EXPECT_EQ(stasis::test::lockRegion(other.handle(), STASIS_APPEND_LOCK_BYTE, 1, 1), 0) << "append lock left locked";
        stasis::test::lockRegion(other.handle(), STASIS_APPEND_LOCK_BYTE, 1, 0);
        EXPECT_EQ(fileBytes(table), before);
    }
}

}  // namespace
