// `stasis dump` and `stasis load`: a database of every kind of value (removed entries and a blob
// longer than a Value holds included) dumped, loaded into a new database and dumped again: the
// values are those of the source and the second dump is the first byte for byte. Damaged lines
// are refused with their number and leave no file behind; the demo's database round-trips too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "demo.h"
#include "dump.h"
#include "dump_format.h"
#include "file_bytes.h"
#include "library_under_test.h"
#include "stasis32v45/store.h"
#include "temp_dir.h"

namespace {

using namespace stasis::tool;
using stasis::Status;
using stasis::Store;
using stasis::Value;
using Bytes = std::vector<std::uint8_t>;

::testing::AssertionResult ok(const Status &s) {
    // Turns a Status into a gtest result, so a failed store call reports the status message in the
    // assertion.
    if (s) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << s.message();
}

// Used as a base class: bases are constructed before members and destroyed after them.
// freshLibrary() therefore runs before the fixture's library member is built, and releaseLibrary()
// runs once that member is gone.
struct FreshLibrary {
    FreshLibrary() { stasis::test::freshLibrary(); }
    ~FreshLibrary() { stasis::test::releaseLibrary(); }
};

Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Keys are collected in the order the store gives them. expectSameValues compares the vectors in
// order, so both stores must list keys identically.
std::vector<Store::Key> keysOf(Store &db) {
    std::vector<Store::Key> keys;
    EXPECT_TRUE(ok(db.keys([&](Store::Key key) {
        keys.push_back(key);
        return true;
    })));
    return keys;
}

// Pieces are appended in the order the streaming read delivers them, so a blob of any length is
// gathered whole.
Bytes blobOf(Store &db, Store::Key key) {
    Bytes bytes;
    EXPECT_TRUE(ok(db.readBlob(key, [&](std::span<const std::uint8_t> piece) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return Status::ok();
    })));
    return bytes;
}

// The two databases hold the same keys, and every key the same value (blobs compared byte for
// byte through the streaming read, whatever their length).
void expectSameValues(stasis::Library &library, const std::string &source, const std::string &loaded) {
    auto a = Store::open(library, source);
    auto b = Store::open(library, loaded);
    ASSERT_TRUE(a) << a.status().message();
    ASSERT_TRUE(b) << b.status().message();
    const std::vector<Store::Key> keys = keysOf(a.value());
    ASSERT_EQ(keys, keysOf(b.value()));
    for (Store::Key key : keys) {
        // A true blobSize marks a blob, which is compared through blobOf. Every other key is
        // compared through get and Value equality.
        if (a.value().blobSize(key)) {
            ASSERT_TRUE(b.value().blobSize(key)) << key;
            EXPECT_TRUE(blobOf(a.value(), key) == blobOf(b.value(), key)) << key;
            continue;
        }
        auto va = a.value().get(key);
        auto vb = b.value().get(key);
        ASSERT_TRUE(va) << key << ": " << va.status().message();
        ASSERT_TRUE(vb) << key << ": " << vb.status().message();
        EXPECT_EQ(va.value(), vb.value()) << key;
    }
}

class DumpLoadTest : public ::testing::Test, private FreshLibrary {
protected:
    // Returns the dump's standard output. A nonzero exit fails the check and shows standard error.
    std::string dump(const std::string &path, const std::string &blobsTo = {}) {
        std::ostringstream out, err;
        EXPECT_EQ(dumpDatabase(library, path, DumpOptions{blobsTo}, out, err), 0) << err.str();
        return out.str();
    }
    // Returns the exit code so tests can expect 1, and hands back standard error only when error
    // is given.
    int load(const std::string &path, const std::string &lines, bool force, std::string *error = nullptr) {
        std::istringstream in(lines);
        std::ostringstream err;
        const int code = loadDatabase(library, path, force, in, err);
        if (error != nullptr) *error = err.str();
        return code;
    }

    // Every kind of value, with entries removed between and after them.
    std::string makeEveryKind(const std::string &name) {
        const std::string path = temp.file(name);
        auto created = Store::create(library, path);
        EXPECT_TRUE(created) << created.status().message();
        Store db = std::move(created).value();
        const Bytes binary = {0x00, 0xFF, 0x10, 0x0A, 0x22, 0x5C, 0x80};
        const std::vector<Value> values = {
            Value::nil(),
            Value::boolean(true),
            Value::boolean(false),
            Value::integer(0),
            Value::integer(Value::kMinInteger),
            Value::integer(Value::kMaxInteger),
            Value::bytes(""),
            Value::bytes("plain text with \"quotes\" and \\"),
            Value::bytes("snow \xE2\x98\x83 and \xF0\x9F\x98\x80"),  // UTF-8 of more than one byte
            Value::bytes("line\nbreak"),                             // a control character: base64
            Value::bytes(bytesOf("\xC3\x28")),                       // not UTF-8
            Value::bytes(bytesOf("\xC2\x85")),                       // U+0085, a control character
            Value::bytes(binary),
            Value::table({}),
            Value::table({Value::nil(), Value::boolean(false), Value::integer(Value::kMinInteger),
                          Value::bytes("x"), Value::bytes(binary)}),
            Value::blob({}),
            Value::blob(stasis::test::pattern(10001, 3)),
        };
        // The 17 values take the odd keys 1 to 33, so key is 35 after the loop, and the extra
        // integer goes to key 40.
        Store::Key key = 1;
        for (const Value &value : values) {
            EXPECT_TRUE(ok(db.put(key, value))) << key;
            key += 2;
        }
        EXPECT_TRUE(ok(db.put(key + 5, Value::integer(99))));
        EXPECT_TRUE(ok(db.commit()));
        // The entries between hold nil once committed; every other one is removed, and the last.
        for (Store::Key gap = 2; gap < key; gap += 4) EXPECT_TRUE(ok(db.remove(gap)));
        EXPECT_TRUE(ok(db.remove(key + 5)));
        EXPECT_TRUE(ok(db.commit()));
        return path;
    }

    stasis::test::TempDir temp;
    stasis::Library library{std::size_t{256} << 20};
};

TEST_F(DumpLoadTest, EveryKindRoundTripsAndTheSecondDumpIsTheFirst) {
    const std::string source = makeEveryKind("every.db");
    const std::string first = dump(source);
    // Key 1 is the first value, nil, and key 9 is the fifth, kMinInteger. Key 2 was removed and
    // must not appear at all.
    EXPECT_NE(first.find(R"({"key":1,"kind":"nil"})"), std::string::npos) << first;
    // Multibyte UTF-8 is written as text, while a line break forces base64.
    EXPECT_NE(first.find(R"("kind":"bytes","encoding":"utf8","value":"snow ☃ and 😀")"), std::string::npos);
    EXPECT_NE(first.find(R"("kind":"bytes","encoding":"base64","value":"bGluZQpicmVhaw==")"), std::string::npos);
    EXPECT_NE(first.find(R"({"key":9,"kind":"integer","value":-1073741824})"), std::string::npos);
    EXPECT_EQ(first.find(R"({"key":2,)"), std::string::npos) << "a removed entry is dumped";

    ASSERT_EQ(load(temp.file("loaded.db"), first, false), 0);
    expectSameValues(library, source, temp.file("loaded.db"));
    // Dumping the loaded database must give back the first dump byte for byte.
    EXPECT_EQ(dump(temp.file("loaded.db")), first);
    // After a successful load, no file is left at the load's copy path.
    EXPECT_FALSE(std::filesystem::exists(loadCopyPath(temp.file("loaded.db"))));
}

TEST_F(DumpLoadTest, ABlobLongerThanAValueHoldsGoesThroughAFile) {
    const std::string source = makeEveryKind("large.db");
    {
        // A sparse blob a few bytes over the limit, with bytes set at both ends and at the limit.
        const std::string file = temp.file("large.bin");
        // The file is made sparse with ftruncate to kMaxValueBytes+2 bytes. 0x7F is then written
        // at offset 0, at the limit and one past it.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, Store::kMaxValueBytes + 2), 0);
        for (off_t at : {off_t{0}, off_t{Store::kMaxValueBytes}, off_t{Store::kMaxValueBytes + 1}})
            ASSERT_EQ(::pwrite(fd, "\x7F", 1, at), 1);
        ::close(fd);
        auto db = Store::open(library, source);
        ASSERT_TRUE(db);
        // Key 3 held the boolean true and is replaced by the large blob.
        ASSERT_TRUE(ok(db.value().put(3, Value::blobFromFile(file))));  // over a boolean
        std::filesystem::remove(file);
    }
    const std::string blobs = temp.file("blobs");
    const std::string first = dump(source, blobs);
    // With a blobs directory, the blob is written to <blobs>/3.blob and its line names that file
    // instead of holding the bytes.
    EXPECT_NE(first.find(R"({"key":3,"kind":"blob","file":")" + blobs + "/3.blob\"}"), std::string::npos) << first;
    EXPECT_EQ(std::filesystem::file_size(blobs + "/3.blob"), Store::kMaxValueBytes + 2u);
    ASSERT_EQ(load(temp.file("loaded.db"), first, false), 0);
    expectSameValues(library, source, temp.file("loaded.db"));
    // Dumping again into the same directory yields the same line.
    EXPECT_EQ(dump(temp.file("loaded.db"), blobs), first);
}

TEST_F(DumpLoadTest, DamagedLinesAreRefusedWithTheirNumberAndLeaveNoFile) {
    const std::string good = R"({"key":1,"kind":"integer","value":1})"
                             "\n";
    struct Case {
        const char *name;
        std::string line;
        const char *said;
    };
    const Case cases[] = {
        {"bad JSON", R"({"key":2,"kind":"integer","value":)", "not JSON"},
        {"bad base64", R"({"key":2,"kind":"bytes","encoding":"base64","value":"AB=C"})", "not base64"},
        {"base64 of a bad length", R"({"key":2,"kind":"blob","encoding":"base64","value":"ABC"})", "not base64"},
        {"unknown kind", R"({"key":2,"kind":"float","value":1.5})", "unknown kind \"float\""},
        {"key 0", R"({"key":0,"kind":"nil"})", "key 0 is outside"},
        {"negative key", R"({"key":-4,"kind":"nil"})", "key -4 is outside"},
        {"key past the limit", R"({"key":)" + std::to_string(Store::kMaxEntries + 1) + R"(,"kind":"nil"})", "is outside"},
        {"no key", R"({"kind":"nil"})", "no integer \"key\""},
        {"a key twice", R"({"key":1,"kind":"nil"})", "key 1 appears twice"},
        {"integer too large", R"({"key":2,"kind":"integer","value":1073741824})", "outside -2^30"},
        {"unknown encoding", R"({"key":2,"kind":"bytes","encoding":"latin1","value":"a"})", "unknown \"encoding\""},
        {"a table in a table", R"({"key":2,"kind":"table","value":[{"kind":"table","value":[]}]})", "table entry 1"},
        {"a blob file missing", R"({"key":2,"kind":"blob","file":"/no/such/file"})", "cannot open /no/such/file"},
        {"not an object", R"([1,2])", "not a JSON object"},
    };
    const std::string target = temp.file("damaged.db");
    for (const Case &c : cases) {
        std::string error;
        EXPECT_EQ(load(target, good + "\n" + c.line + "\n" + good, false, &error), 1) << c.name;
        EXPECT_NE(error.find(", line 3: "), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.said), std::string::npos) << c.name << ": " << error;
        // A refused load leaves neither the target nor the copy path behind.
        EXPECT_FALSE(std::filesystem::exists(target)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(loadCopyPath(target))) << c.name;
    }
    // The same path then loads, is refused once it exists, and is replaced with force.
    ASSERT_EQ(load(target, good, false), 0);
    std::string error;
    // Once the target exists, a load without force is refused with a message naming --force, and
    // the dump shows the file unchanged.
    EXPECT_EQ(load(target, R"({"key":1,"kind":"integer","value":2})", false, &error), 1);
    EXPECT_NE(error.find("--force"), std::string::npos) << error;
    EXPECT_EQ(dump(target), good);
    ASSERT_EQ(load(target, R"({"key":1,"kind":"integer","value":2})", true), 0);
    EXPECT_EQ(dump(target), R"({"key":1,"kind":"integer","value":2})"
                            "\n");
    // A damaged load with force leaves the existing file as it was.
    EXPECT_EQ(load(target, "{", true), 1);
    EXPECT_EQ(dump(target), R"({"key":1,"kind":"integer","value":2})"
                            "\n");
}

TEST(DumpFormat, Base64AndTextAreTheirStandardForms) {
    struct Case {
        std::string bytes;
        std::string base64;
    };
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                          {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFF\xFE", "//4="}};
    for (const Case &c : cases) {
        EXPECT_EQ(dump::base64(bytesOf(c.bytes)), c.base64) << c.bytes;
        EXPECT_EQ(dump::fromBase64(c.base64), std::optional<Bytes>(bytesOf(c.bytes))) << c.base64;
        // Written in pieces of one byte, the same characters.
        dump::Base64Writer writer;
        std::string text;
        // Feeding one byte per put checks that Base64Writer carries partial groups across calls
        // and that finish writes the padding.
        for (char ch : c.bytes) writer.put(bytesOf(std::string(1, ch)), text);
        writer.finish(text);
        EXPECT_EQ(text, c.base64) << c.bytes;
    }
    // Refused inputs: a length that is not a multiple of 4, nonzero leftover bits in "Zh==", too
    // much padding, a character outside the alphabet, padding at the start, and padding in the
    // middle.
    for (const char *bad : {"Zg=", "Zh==", "Z===", "Zm9v!A==", "=Zm9", "Zg==Zg=="})
        EXPECT_FALSE(dump::fromBase64(bad)) << bad;
    // "\xF4\x8F\xBF\xBF" is U+10FFFF, the highest code point, and is still plain text.
    for (const char *text : {"", "plain", "tab-free \xE2\x82\xAC", "\xF4\x8F\xBF\xBF"})
        EXPECT_TRUE(dump::isPlainText(bytesOf(text))) << text;
    // Refused inputs: tab and DEL as control characters, an overlong encoding, an encoded
    // surrogate, a code point past U+10FFFF, a truncated sequence, and U+009F, a C1 control.
    for (const char *text : {"\t", "\x7F", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xC2\x9F"})
        EXPECT_FALSE(dump::isPlainText(bytesOf(text))) << text;
}

// The demo binds a library of its own: the dump's is made after it.
class DemoDumpTest : public ::testing::Test, private FreshLibrary {
protected:
    stasis::test::TempDir temp;
};

TEST_F(DemoDumpTest, TheDemosDatabaseRoundTrips) {
    std::ostringstream narration;
    ASSERT_EQ(runDemo(temp.file("demo"), narration), 0) << narration.str();
    // runDemo has already bound its own library and returned, so this library is made after it.
    stasis::Library library;
    const std::string source = temp.file("demo") + "/app.db";
    std::ostringstream first, err;
    ASSERT_EQ(dumpDatabase(library, source, {}, first, err), 0) << err.str();
    std::istringstream in(first.str());
    ASSERT_EQ(loadDatabase(library, temp.file("loaded.db"), false, in, err), 0) << err.str();
    expectSameValues(library, source, temp.file("loaded.db"));
    std::ostringstream second;
    ASSERT_EQ(dumpDatabase(library, temp.file("loaded.db"), {}, second, err), 0) << err.str();
    EXPECT_EQ(second.str(), first.str());
}

}  // namespace
