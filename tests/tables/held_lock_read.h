// What a reader meets when another handle holds a lock byte, under the system's own locks or under
// Windows' rules. The cases (held_lock_read_test.cpp) are the same for both; each executable
// instantiates them with the rules it can impose: the shipped-binary suite with the system's own
// locks, the suite linked with the library's objects with Windows' rules laid over its
// file-operation table as well.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "host_fixture.h"
#include "temp_dir.h"

namespace stasis::test {

// Lock rules imposed for the length of a case, beyond the system's own.
class ImposedLockRules {
public:
    virtual ~ImposedLockRules() = default;
    // Reads and writes refused because another handle held a byte they touched.
    virtual std::uint64_t refusedTransfers() const = 0;
};

struct LockRules {
    const char *name;
    // Imposes the rules, or nullptr: the system's own locks alone.
    std::unique_ptr<ImposedLockRules> (*impose)();
};

// The value of entry fi in createCompactedDatabase: a frozen form of five bytes, so that a read of
// it can reach a lock byte; entry 1 holds one of a single byte, whose shorter value record moves
// the records behind it off the 8-byte steps of the longer ones.
inline std::int32_t compactedValue(std::int32_t fi) { return fi == 1 ? 7 : 100000000 + fi; }

// The entries of the database a case opens.
inline constexpr std::int32_t kHeldLockEntries = 5;

class HeldLockRead : public BoundHost, public ::testing::WithParamInterface<LockRules> {
protected:
    HeldLockRead();

    // A committed shared database whose entry fi holds fi * 11.
    void createDatabase();
    // A committed shared database of `entries` entries, entry fi holding compactedValue(fi), compacted
    // (Database::compress) into a file of its own, whose path is returned. A compacted file's stob
    // records start right behind the head, at 32: the first one covers the append lock at 35.
    std::string createCompactedDatabase(std::int32_t entries);

    // The case's rules in force while the result lives, or nullptr under the system's own locks.
    std::unique_ptr<ImposedLockRules> rules() const {
        return GetParam().impose != nullptr ? GetParam().impose() : nullptr;
    }

    TempDir dir;
    std::string path = dir.file("shared.db");
};

std::string lockRulesName(const ::testing::TestParamInfo<LockRules> &rules);

}  // namespace stasis::test
