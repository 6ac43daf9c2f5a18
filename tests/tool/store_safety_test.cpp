// stasis::Store, what it must not lose: compressTo never touches the store's own file nor an
// existing one unasked, and a failed compress leaves everything as it was; a store is the one
// writer of its file, in this process and in others, and read-only stores share; a failed put
// leaves its entry as it was; a failed reopen keeps no descriptor; one Library per process, and
// threads that share it, each with a store or all on one, lose no value.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "file_bytes.h"
#include "library_under_test.h"
#include "stasis32v45/store.h"
#include "store_fixture.h"
#include "temp_dir.h"

namespace {

using stasis::Status;
using stasis::Store;
using stasis::Value;
using stasis::test::Bytes;
using stasis::test::ok;

// The values every case starts from, committed: one of each kind a put can fail on.
std::vector<std::pair<Store::Key, Value>> committedValues() {
    // Each call builds a new vector that callers then extend. Its five keys, 1 to 5, are why the
    // tests below expect a size of 5.
    return {
        {1, Value::integer(7)},
        {2, Value::bytes("committed")},
        {3, Value::table({Value::integer(1), Value::integer(2), Value::integer(3)})},
        {4, Value::blob(stasis::test::pattern(700, 4))},
        {5, Value::nil()},
    };
}

// The private FreshLibrary base is built before the members `temp` and `library`, so the library
// is reset before the Library binds it. It is released only after both members are destroyed.
class StoreSafetyTest : public ::testing::Test, private stasis::test::FreshLibrary {
protected:
    // The store comes back with the five committed values already in it. EXPECT is used here
    // rather than ASSERT because an ASSERT cannot return early from a function that returns a
    // Store.
    Store make(const std::string &name) {
        auto created = Store::create(library, temp.file(name));
        EXPECT_TRUE(created) << created.status().message();
        Store db = std::move(created).value();
        for (const auto &[key, value] : committedValues()) EXPECT_TRUE(ok(db.put(key, value))) << key;
        EXPECT_TRUE(ok(db.commit()));
        return db;
    }

    // Every committed value as put, read now and after a reopen; and the file checks clean.
    void expectCommittedValues(Store &db, const std::vector<std::pair<Store::Key, Value>> &values) {
        // Pass 0 reads from the open store and then reopens it; pass 1 reads what the reopen found
        // in the file. An ASSERT failure leaves only this helper, and the calling test goes on.
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto &[key, value] : values) {
                auto got = db.get(key);
                ASSERT_TRUE(got) << key << ": " << got.status().message();
                EXPECT_EQ(got.value(), value) << "entry " << key << (pass == 0 ? "" : " after the reopen");
            }
            if (pass == 0) {
                ASSERT_TRUE(ok(db.reopen()));
            }
        }
        // This runs the tool's check command on the store's file while the store is still open,
        // and expects exit code 0. Both output streams are shown if the check fails.
        std::ostringstream out, err;
        EXPECT_EQ(stasis::tool::checkCommand(db.path(), out, err), 0) << out.str() << err.str();
    }

    // Members are destroyed in reverse order. The Library therefore goes before the temporary
    // folder it may still hold files in.
    stasis::test::TempDir temp;
    stasis::Library library{std::size_t{128} << 20};
};

// The names in the test's folder: a compress leaves no temporary file behind.
std::vector<std::string> folderNames(const std::filesystem::path &folder) {
    // Only file names are collected, and they are sorted, so the comparison does not depend on the
    // order the directory lists them in.
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- compressTo ---------------------------------------------------------------------------------

TEST_F(StoreSafetyTest, CompressRefusesTheStoresOwnFileAndAnExistingOneAndTouchesNothing) {
    Store db = make("app.db");
    // The hard link is a second name for the same file, and "sub" has to exist for "sub/../app.db"
    // to resolve to app.db. The four-byte other.db shows whether a refused compress touched an
    // existing file.
    std::filesystem::create_hard_link(temp.file("app.db"), temp.file("link.db"));
    std::filesystem::create_directory(temp.file("sub"));
    const Bytes other = {'k', 'e', 'e', 'p'};
    stasis::test::writeWholeFile(temp.file("other.db"), other);
    const Bytes sourceBefore = stasis::test::readWholeFile(temp.file("app.db"));
    struct Case {
        const char *name;
        std::string target;
        bool overwrite;
        Status::Code code;
    };
    // Any path that names the store's own file is badArgument, even when overwrite is asked. An
    // existing file without overwrite, and a target in a missing folder, are io.
    const Case cases[] = {
        {"its own path", temp.file("app.db"), false, Status::Code::badArgument},
        {"its own path, overwrite asked", temp.file("app.db"), true, Status::Code::badArgument},
        {"another path to it", temp.file("sub/../app.db"), true, Status::Code::badArgument},
        {"a hard link to it", temp.file("link.db"), true, Status::Code::badArgument},
        {"an existing file", temp.file("other.db"), false, Status::Code::io},
        {"a folder that does not exist", temp.file("missing/copy.db"), true, Status::Code::io},
    };
    // These names are taken before any compress. After every refused case, the source bytes,
    // other.db, the folder's names and a read of the store must all be as they were.
    const std::vector<std::string> namesBefore = folderNames(temp.path());
    for (const Case &c : cases) {
        auto refused = db.compressTo(c.target, nullptr, c.overwrite);
        EXPECT_EQ(refused.status().code(), c.code) << c.name << ": " << refused.status().message();
        EXPECT_EQ(stasis::test::readWholeFile(temp.file("app.db")), sourceBefore) << c.name;
        EXPECT_EQ(stasis::test::readWholeFile(temp.file("other.db")), other) << c.name;
        EXPECT_EQ(folderNames(temp.path()), namesBefore) << c.name;
        EXPECT_EQ(db.get(2).value(), Value::bytes("committed")) << c.name;
    }
    // The store carries on: a put, a commit, a compress onto the existing file when asked.
    ASSERT_TRUE(ok(db.put(6, Value::bytes("after the refusals"))));
    ASSERT_TRUE(ok(db.commit()));
    auto values = committedValues();
    values.emplace_back(6, Value::bytes("after the refusals"));
    // With overwrite asked, the copy replaces other.db under the same name. That is why namesAfter
    // below equals namesBefore.
    auto replaced = db.compressTo(temp.file("other.db"), nullptr, true);
    ASSERT_TRUE(replaced) << replaced.status().message();
    Store copy = std::move(replaced).value();
    EXPECT_EQ(copy.path(), temp.file("other.db"));
    expectCommittedValues(copy, values);
    expectCommittedValues(db, values);
    std::vector<std::string> namesAfter = namesBefore;
    EXPECT_EQ(folderNames(temp.path()), namesAfter);
}

// A compress that fails once the copy is being written (the file size limit cuts its writes
// short, in a child process so that the limit is the child's alone) leaves the existing target
// as it was, no temporary file, and the source readable; the next compress replaces the target.
TEST_F(StoreSafetyTest, ACompressThatFailsWritingLeavesTheTargetAndRemovesTheCopy) {
    Store db = make("app.db");
    // Keys 10 to 199 add 190 values of 300 bytes each, about 57,000 bytes. This makes the copy
    // larger than the child's 16,384-byte file size limit.
    for (Store::Key key = 10; key < 200; ++key) ASSERT_TRUE(ok(db.put(key, Value::bytes(std::string(300, 'x')))));
    ASSERT_TRUE(ok(db.commit()));
    const Bytes old = {'o', 'l', 'd'};
    stasis::test::writeWholeFile(temp.file("copy.db"), old);
    const std::vector<std::string> namesBefore = folderNames(temp.path());
    // The child gets its own copy of this process, `db` included, and the rlimit below applies
    // only to the child. The child leaves through _exit, which skips destructors and atexit
    // handlers, so it never tears down the temporary folder or the parent's store.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child. The compress then sees that error and can answer with a failed status.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{16384, 16384};
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(10);
        auto refused = db.compressTo(temp.file("copy.db"), nullptr, true);
        ::_exit(refused ? 11 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "10: no limit; 11: the compress did not fail";
    // The failed compress must leave the existing target's three bytes and the folder's names
    // unchanged, including no leftover temporary file.
    EXPECT_EQ(stasis::test::readWholeFile(temp.file("copy.db")), old);
    EXPECT_EQ(folderNames(temp.path()), namesBefore);
    auto values = committedValues();
    for (Store::Key key = 10; key < 200; ++key) values.emplace_back(key, Value::bytes(std::string(300, 'x')));
    expectCommittedValues(db, values);
    auto replaced = db.compressTo(temp.file("copy.db"), nullptr, true);
    ASSERT_TRUE(replaced) << replaced.status().message();
    expectCommittedValues(replaced.value(), values);
}

// ---- one writer -----------------------------------------------------------------------------

TEST_F(StoreSafetyTest, ASecondOpenInThisProcessIsRefusedUntilTheWriterCloses) {
    Store writer = make("app.db");
    const std::string path = temp.file("app.db");
    std::filesystem::create_hard_link(path, temp.file("link.db"));
    struct Case {
        const char *name;
        bool readOnly;
        std::string path;
    };
    const Case cases[] = {
        {"a writer", false, path},
        {"a writer through a hard link", false, temp.file("link.db")},
        {"a reader", true, path},
    };
    for (const Case &c : cases) {
        // Each case is a second open of a file that the writer holds, whether as a writer, through
        // the hard link, or read-only. Each must answer inUse, with "in use by" in the message.
        auto second = c.readOnly ? Store::openReadOnly(library, c.path) : Store::open(library, c.path);
        EXPECT_EQ(second.status().code(), Status::Code::inUse) << c.name << ": " << second.status().message();
        EXPECT_NE(second.status().message().find("in use by"), std::string::npos) << second.status().message();
    }
    // Creating on the writer's path is refused in the same way, with true passed as the third
    // argument.
    EXPECT_EQ(Store::create(library, path, true).status().code(), Status::Code::inUse);
    // The writer carries on.
    ASSERT_TRUE(ok(writer.put(6, Value::integer(6))));
    ASSERT_TRUE(ok(writer.commit()));
    auto values = committedValues();
    values.emplace_back(6, Value::integer(6));
    expectCommittedValues(writer, values);
    ASSERT_TRUE(ok(writer.close()));

    // Readers share the file, a writer waits for them, and they refuse to write.
    auto first = Store::openReadOnly(library, path);
    // Two readers, one through each name, hold the file together. While they do, opening it as a
    // writer is refused with inUse.
    auto second = Store::openReadOnly(library, temp.file("link.db"));
    ASSERT_TRUE(first) << first.status().message();
    ASSERT_TRUE(second) << second.status().message();
    EXPECT_EQ(Store::open(library, path).status().code(), Status::Code::inUse);
    EXPECT_EQ(first.value().put(1, Value::integer(1)).code(), Status::Code::readOnly);
    EXPECT_EQ(first.value().commit().code(), Status::Code::readOnly);
    EXPECT_EQ(second.value().get(6).value(), Value::integer(6));
    expectCommittedValues(first.value(), values);
    ASSERT_TRUE(ok(first.value().close()));
    ASSERT_TRUE(ok(second.value().close()));
    // Only after both readers close can a writer open the file again.
    auto again = Store::open(library, path);
    ASSERT_TRUE(again) << again.status().message();
    expectCommittedValues(again.value(), values);
}

// A byte through a pipe: the two processes take turns.
void signal(int fd) {
    const char byte = 1;
    ASSERT_EQ(::write(fd, &byte, 1), 1);
}
void await(int fd) {
    char byte = 0;
    ASSERT_EQ(::read(fd, &byte, 1), 1);
}

TEST_F(StoreSafetyTest, AnotherProcessIsRefusedWhileTheWriterHoldsTheFileAndOpensAfterIt) {
    { Store made = make("app.db"); }
    const std::string path = temp.file("app.db");
    // The test uses two one-way pipes, toChild for the parent's turns and toParent for the
    // child's.
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    // Forked before this process opens the file: the child knows nothing of it but the file.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child waits for the parent to open the file, then expects both kinds of open to be
    // refused, and then hands the turn back. After that it waits for the parent to close, opens
    // the file itself, and commits key 7. Each exit code from 10 to 16 names the step that failed.
    if (child == 0) {
        char byte = 0;
        if (::read(toChild[0], &byte, 1) != 1) ::_exit(10);
        if (Store::open(library, path).status().code() != Status::Code::inUse) ::_exit(11);
        if (Store::openReadOnly(library, path).status().code() != Status::Code::inUse) ::_exit(12);
        if (::write(toParent[1], &byte, 1) != 1) ::_exit(13);
        if (::read(toChild[0], &byte, 1) != 1) ::_exit(14);
        auto opened = Store::open(library, path);
        if (!opened) ::_exit(15);
        if (!opened.value().put(7, Value::bytes("from the other process")) || !opened.value().commit()) ::_exit(16);
        ::_exit(0);
    }
    // The file is opened only after the fork. The child therefore has no inherited hold on it and
    // sees the parent only as another process.
    Store writer = std::move(Store::open(library, path)).value();
    signal(toChild[1]);
    await(toParent[0]);
    ASSERT_TRUE(ok(writer.put(6, Value::integer(6))));
    ASSERT_TRUE(ok(writer.commit()));
    auto values = committedValues();
    values.emplace_back(6, Value::integer(6));
    expectCommittedValues(writer, values);
    ASSERT_TRUE(ok(writer.close()));
    // This second byte is sent after writer.close(), and it is what lets the child's own open
    // succeed.
    signal(toChild[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10..16: the step of the child that failed";
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
    // The writer was closed, so reopening it reads the file as the child left it, now holding key
    // 7 as well.
    ASSERT_TRUE(ok(writer.reopen()));
    values.emplace_back(7, Value::bytes("from the other process"));
    expectCommittedValues(writer, values);
}

// ---- failed puts ------------------------------------------------------------------------------

TEST_F(StoreSafetyTest, AFailedPutLeavesTheEntryAsItWas) {
    std::filesystem::create_directory(temp.file("folder"));
    // Each value here has something that makes a put fail. There is an integer above kMaxInteger,
    // a table inside a table, a blob taken from a folder, a blob taken from a missing file, and an
    // integer below kMinInteger.
    const Value badTable = Value::table({Value::integer(11), Value::integer(2), Value::integer(3),
                                         Value::integer(Value::kMaxInteger + 1)});
    const Value tableInTable = Value::table({Value::integer(11), Value::table({})});
    const Value blobFromFolder = Value::blobFromFile(temp.file("folder"));
    const Value blobFromNothing = Value::blobFromFile(temp.file("missing"));
    const Value tooLarge = Value::integer(Value::kMinInteger - 1);
    const Value failing[] = {badTable, tableInTable, blobFromFolder, blobFromNothing, tooLarge};
    Store db = make("app.db");
    const auto values = committedValues();
    // Every kind of committed entry is tried against every failing value. After each attempt the
    // entry reads as before and nothing is left uncommitted.
    for (const auto &[key, before] : values) {
        for (const Value &bad : failing) {
            SCOPED_TRACE("entry " + std::to_string(key) + " <- " + bad.describe());
            EXPECT_FALSE(db.put(key, bad));
            auto got = db.get(key);
            ASSERT_TRUE(got) << got.status().message();
            EXPECT_EQ(got.value(), before);
            EXPECT_FALSE(db.hasUncommitted());
        }
        // An entry past the end: the table keeps its size.
        EXPECT_FALSE(db.put(9, badTable));
        EXPECT_EQ(db.size(), 5u);
    }
    ASSERT_TRUE(ok(db.commit()));
    expectCommittedValues(db, values);
    // The store carries on: every entry takes a good value, and keeps it.
    std::vector<std::pair<Store::Key, Value>> next = {
        {1, Value::table({Value::integer(11)})}, {2, Value::blob(stasis::test::pattern(90, 1))},
        {3, Value::integer(3)},                  {4, Value::bytes("was a blob")},
        {5, Value::boolean(true)},               {9, Value::integer(9)},
    };
    // The put of key 9 reserves entries 6, 7 and 8 and grows the table to nine. Once committed,
    // those three read as nil, which is why they are appended before the check.
    for (const auto &[key, value] : next) ASSERT_TRUE(ok(db.put(key, value))) << key;
    ASSERT_TRUE(ok(db.commit()));
    next.emplace_back(6, Value::nil());
    next.emplace_back(7, Value::nil());
    next.emplace_back(8, Value::nil());
    expectCommittedValues(db, next);
}

TEST_F(StoreSafetyTest, AKeyPastTheLimitIsRefusedAndTheTableKeepsItsSize) {
    Store db = make("app.db");
    // Store::kMaxEntries + 1 is the first key past the limit. It is refused as badArgument,
    // without growing the table or leaving anything uncommitted.
    const Status s = db.put(Store::kMaxEntries + 1, Value::integer(1));
    EXPECT_EQ(s.code(), Status::Code::badArgument) << s.message();
    EXPECT_EQ(db.size(), 5u);
    EXPECT_FALSE(db.hasUncommitted());
    expectCommittedValues(db, committedValues());
}

// ---- descriptors ------------------------------------------------------------------------------

std::size_t openDescriptors() {
    std::size_t count = 0;
    // The iterator keeps the directory itself open while it lists it, so its own descriptor is
    // counted too. That happens on every call, so it cancels out when two counts are compared.
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST_F(StoreSafetyTest, AFailedReopenKeepsNoDescriptorAndTheNextOneOpens) {
    Store db = make("app.db");
    const std::string path = temp.file("app.db");
    // The store is closed before `before` is counted. The final count therefore expects exactly
    // one more descriptor, the one the successful reopen holds.
    ASSERT_TRUE(ok(db.close()));
    const Bytes saved = stasis::test::readWholeFile(path);
    std::filesystem::create_directory(temp.file("folder"));
    const std::size_t before = openDescriptors();
    struct Case {
        const char *name;
        Bytes contents;
    };
    const Case cases[] = {
        {"no database", Bytes{'h', 'e', 'l', 'l', 'o'}},
        {"an empty file", Bytes{}},
        {"the head alone", Bytes(saved.begin(), saved.begin() + 64)},
    };
    // Four rounds of three bad files give twelve failed reopens. Any descriptor one of them kept
    // would show up as a count above `before`.
    for (int round = 0; round < 4; ++round) {
        for (const Case &c : cases) {
            stasis::test::writeWholeFile(path, c.contents);
            EXPECT_FALSE(db.reopen()) << c.name;
        }
    }
    // With the path renamed away, the reopen finds no file at all, which is the last kind of
    // failure before the count is compared.
    std::filesystem::rename(path, temp.file("away.db"));
    EXPECT_FALSE(db.reopen());
    EXPECT_EQ(openDescriptors(), before);
    std::filesystem::rename(temp.file("away.db"), path);
    // Writing the saved bytes back brings the file to the state it had when the store was closed,
    // so the next reopen has to succeed.
    stasis::test::writeWholeFile(path, saved);
    ASSERT_TRUE(ok(db.reopen()));
    expectCommittedValues(db, committedValues());
    EXPECT_EQ(openDescriptors(), before + 1);
}

// ---- threads ------------------------------------------------------------------------------------

TEST_F(StoreSafetyTest, ASecondLibraryIsRefusedAndTheFirstCarriesOn) {
    Store db = make("app.db");
    {
        // A second Library reports inUse, and a store cannot be opened through it. Its scope ends
        // before the first Library is used again.
        stasis::Library second;
        EXPECT_EQ(second.status().code(), Status::Code::inUse) << second.status().message();
        EXPECT_EQ(Store::open(second, temp.file("other.db")).status().code(), Status::Code::inUse);
    }
    ASSERT_TRUE(ok(db.put(6, Value::integer(6))));
    ASSERT_TRUE(ok(db.commit()));
    auto values = committedValues();
    values.emplace_back(6, Value::integer(6));
    expectCommittedValues(db, values);
}

constexpr int kThreads = 4;
constexpr Store::Key kKeysPerThread = 150;

// key % 4 picks the kind of value. For example, thread 1, key 12, round 2 gives the integer 100000
// + 120 + 2 = 100122. Key 15 gives a blob of 115 bytes with the pattern seeded by thread + round,
// which is 3.
Value valueOf(int thread, Store::Key key, int round) {
    switch (key % 4) {
    case 0: return Value::integer(thread * 100000 + static_cast<int>(key) * 10 + round);
    case 1: return Value::bytes("thread " + std::to_string(thread) + " key " + std::to_string(key) + " round " +
                                std::to_string(round));
    case 2: return Value::table({Value::integer(thread), Value::integer(key), Value::integer(round)});
    default: return Value::blob(stasis::test::pattern(100 + key, static_cast<std::uint8_t>(thread + round)));
    }
}

// Puts, reads back and commits the keys of `thread` (its own slice of `db`'s keys, from `first`).
void work(Store &db, int thread, Store::Key first, bool &fine) {
    fine = true;
    for (int round = 0; round < 3; ++round) {
        // Round 2 is the last of the three rounds, so its values are the ones the checks expect
        // after the threads finish.
        for (Store::Key key = first; key < first + kKeysPerThread; ++key) {
            const Value value = valueOf(thread, key, round);
            if (!db.put(key, value)) fine = false;
            auto got = db.get(key);
            if (!got || !(got.value() == value)) fine = false;
        }
        if (!db.commit()) fine = false;
    }
}

TEST_F(StoreSafetyTest, ThreadsEachWithAStoreAndAllOnOneStoreLoseNoValue) {
    std::vector<Store> own;
    for (int t = 0; t < kThreads; ++t) own.push_back(make("own" + std::to_string(t) + ".db"));
    Store shared = make("shared.db");
    // There is one flag per thread. Flags 0 to 3 belong to the threads on their own stores, and
    // flags 4 to 7 to the threads that share one store.
    bool fine[2 * kThreads] = {};
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // std::thread copies its arguments, so std::ref is what makes the thread work on the
            // store and the flag held here. On its own store every thread uses keys 10 to 159. On
            // the shared store thread t starts at 10 + 150t, so thread 3 takes keys 460 to 609,
            // and no two threads touch the same key.
            threads.emplace_back(work, std::ref(own[t]), t, Store::Key{10}, std::ref(fine[t]));
            threads.emplace_back(work, std::ref(shared), t, Store::Key{10 + t * kKeysPerThread},
                                 std::ref(fine[kThreads + t]));
        }
        // All threads are joined before this scope ends, so every flag and store is settled before
        // it is read.
        for (std::thread &thread : threads) thread.join();
    }
    for (int t = 0; t < 2 * kThreads; ++t) EXPECT_TRUE(fine[t]) << "thread " << t;
    for (int t = 0; t < kThreads; ++t) {
        auto values = committedValues();
        for (Store::Key key = 10; key < 10 + kKeysPerThread; ++key) values.emplace_back(key, valueOf(t, key, 2));
        expectCommittedValues(own[t], values);
    }
    auto values = committedValues();
    // The shared store must hold each thread's slice with that thread's round-2 values, on top of
    // the five committed values.
    for (int t = 0; t < kThreads; ++t)
        for (Store::Key key = 10 + t * kKeysPerThread; key < 10 + (t + 1) * kKeysPerThread; ++key)
            values.emplace_back(key, valueOf(t, key, 2));
    expectCommittedValues(shared, values);
}

}  // namespace
