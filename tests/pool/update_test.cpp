// Refreshing a po record from the file: every result, the check-only flag, the states that allow
// an update, and the cache entry that a refresh replaces with the po record.
#include <cstring>

#include "pool_fixture.h"

namespace stasis::test {
namespace {

// Fixture for MuStUpdatePoq. It records store checks so that a test can count those made by one
// call. It also creates a pool with a list capacity of 8 and one region before any object is
// added.
class UpdateTest : public PoolTest {
protected:
    UpdateTest() {
        host.recordStoreChecks(true);
        createPool({.listCapacity = 8, .regionCount = 1});
    }

    // An added object as the host holds it once it has read it: poState 1, image state 1, and a
    // place in the cache at row 2, column 3.
    HostWord currentObject(std::uint16_t n) {
        // Each call passes a different n, so every case gets its own object. The first test counts
        // from 1 and the state test from 101.
        const HostWord poObject = user.po(keyForSlot(n % 200, n));
        EXPECT_EQ(add(poObject), 0);
        StasisPoRecord &record = po(poObject);
        record.poState = STASIS_PO_CURRENT;
        record.image.state = STASIS_POOL_STATE_CURRENT;
        record.cacheRow = 2;
        record.cacheCol = 3;
        return poObject;
    }
    // Only the object and the flags vary between calls; the descriptor, database, cache and array
    // are always those of the fixture.
    std::int32_t update(HostWord poObject, std::uint32_t flags) {
        return MuStUpdatePoq(user.descriptor(), poObject, user.database(), cache, user.array(), flags);
    }
    HostWord cacheElement() const {
        // Follows the cache's slots 1, 2 and 3 in turn. This is the element that the test clears
        // and then expects a replacing refresh to fill with the po object.
        return refhost::objectSlot(refhost::objectSlot(refhost::objectSlot(cache, 1), 2), 3);
    }

    HostWord cache = user.cache(2, 4);
};

struct UpdateCase {
    const char *what;
    std::uint32_t flags;
    // Written into the file's record at offset 2, where the refresh reads the record's state.
    std::uint8_t fileState;
    // Only the low byte is written, at offset 4. The check on the refreshed version therefore
    // relies on the upper three bytes staying zero.
    std::uint32_t fileVersion;
    // When set, byte 16 of the file's record becomes 0xEE, so the file no longer holds this
    // object's key.
    bool otherKey;
    // Expected return value: 0 for unchanged, 1 for a new version, 2 for removed and 3 for another
    // key.
    std::int32_t result;
    std::uint8_t poStateAfter;
    bool imageRefreshed;  // and the cache holds the po record
};

TEST_F(UpdateTest, ResultsWithAndWithoutCheckOnly) {
    const std::uint32_t check = STASIS_POOL_CHECK_ONLY;
    // Without check-only, a new version refreshes, and file state 2 marks the record removed,
    // ahead of any version change. Another key marks it stale and leaves the image alone. With
    // check-only, results are reported and the record is untouched, except when file state 0, 3 or
    // 4 comes with a new version, which still refreshes.
    const UpdateCase cases[] = {
        {"unchanged", 0, 1, 1, false, 0, 1, false},
        {"new version", 0, 1, 2, false, 1, 1, true},
        {"removed", 0, 2, 1, false, 2, STASIS_PO_REMOVED, true},
        {"removed in a new version", 0, 2, 5, false, 2, STASIS_PO_REMOVED, true},
        {"another key", 0, 1, 1, true, 3, STASIS_PO_STALE, false},
        {"another key, removed", 0, 2, 1, true, 3, STASIS_PO_STALE, false},
        {"appended state, new version", 0, 4, 2, false, 1, 1, true},
        {"state 0, same version", 0, 0, 1, false, 0, 1, false},
        {"check: unchanged", check, 1, 1, false, 0, 1, false},
        {"check: new version is reported only", check, 1, 2, false, 1, 1, false},
        {"check: removed is reported only", check, 2, 1, false, 2, 1, false},
        {"check: another key is reported only", check, 1, 1, true, 3, 1, false},
        {"check: state 0, new version refreshes", check, 0, 2, false, 1, 1, true},
        {"check: state 3, new version refreshes", check, 3, 2, false, 1, 1, true},
        {"check: state 4, new version refreshes", check, 4, 2, false, 1, 1, true},
        {"check: state 4, same version", check, 4, 1, false, 0, 1, false},
    };
    std::uint16_t n = 0;
    for (const UpdateCase &c : cases) {
        SCOPED_TRACE(c.what);
        const HostWord poObject = currentObject(++n);
        // Every patch below is made relative to the record's place in the file.
        const std::uint32_t at = po(poObject).poolPos;
        patchByte(at, 0x00);  // byte 0 is not read: the copy's is 0xFF
        patchByte(at + 2, c.fileState);
        patchByte(at + 4, static_cast<std::uint8_t>(c.fileVersion));
        if (c.otherKey) patchByte(at + 16, 0xEE);
        // Setting the element to nil before each case lets a replacement show. Clearing the store
        // checks keeps only those made by this update.
        refhost::setObjectSlot(refhost::objectSlot(refhost::objectSlot(cache, 1), 2), 3, host.nil());
        host.clearStoreChecks();
        const StasisPoRecord before = po(poObject);

        EXPECT_EQ(update(poObject, c.flags), c.result);
        const StasisPoRecord &after = po(poObject);
        EXPECT_EQ(after.poState, c.poStateAfter);
        // No result, refresh or check-only moves the record's pool position.
        EXPECT_EQ(after.poolPos, before.poolPos);
        if (c.imageRefreshed) {
            EXPECT_EQ(after.image.mark, 0xFF);
            EXPECT_EQ(after.image.state, c.fileState);
            EXPECT_EQ(StasisLoadLE32(after.image.version), c.fileVersion);
            // The file's record has no value position.
            EXPECT_EQ(StasisLoadLE32(after.image.valuePos), 0u);
        } else {
            // Without a refresh the image must match byte for byte, including when the state
            // changes to removed or stale.
            EXPECT_EQ(std::memcmp(&after.image, &before.image, sizeof before.image), 0);
        }
        // A refresh alone is not enough. For example, "removed" refreshes the image but returns 2
        // and leaves the element nil, while "check: state 0, new version" returns 1 and replaces
        // it.
        const bool cacheReplaced = c.imageRefreshed && c.result == 1;
        EXPECT_EQ(cacheElement(), cacheReplaced ? poObject : host.nil());
        // Each replacement makes exactly one store check; no other case makes any.
        EXPECT_EQ(host.storeChecks().size(), cacheReplaced ? 1u : 0u);
    }
}

TEST_F(UpdateTest, StatesThatAllowNoUpdate) {
    struct Case {
        const char *what;
        std::uint8_t poState;
        std::uint8_t imageState;
        bool noPosition;
        std::int32_t status;
    };
    // Only poState exactly 1 passes, since 9 fails despite its low bit. A pool position of 0
    // fails. Image states 0 and 3 give E_UPDATE_STATE, while 4 and 200 give the separate
    // E_UPDATE_KIND.
    const Case cases[] = {
        {"just added", STASIS_PO_ADDED, 1, false, STASIS_E_UPDATE_STATE},
        {"low bits 1 are not enough", 9, 1, false, STASIS_E_UPDATE_STATE},
        {"no pool position", 1, 1, true, STASIS_E_UPDATE_STATE},
        {"image state 0", 1, 0, false, STASIS_E_UPDATE_STATE},
        {"image state 3", 1, 3, false, STASIS_E_UPDATE_STATE},
        {"image state 4", 1, 4, false, STASIS_E_UPDATE_KIND},
        {"image state 200", 1, 200, false, STASIS_E_UPDATE_KIND},
    };
    std::uint16_t n = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const HostWord poObject = currentObject(++n);
        po(poObject).poState = c.poState;
        po(poObject).image.state = c.imageState;
        if (c.noPosition) po(poObject).poolPos = 0;
        const StasisPoRecord before = po(poObject);
        EXPECT_EQ(update(poObject, 0), c.status);
        // A refused update leaves the whole record byte for byte as it was.
        EXPECT_EQ(std::memcmp(&po(poObject), &before, sizeof before), 0);
    }
}

TEST_F(UpdateTest, ArgumentsAndUnreadableRecords) {
    const HostWord poObject = currentObject(7);
    const HostWord otherClass = host.newClass();
    // The array argument is an object of a new class, and the call is refused.
    EXPECT_EQ(MuStUpdatePoq(user.descriptor(), poObject, user.database(), cache, host.pointerObject(otherClass, 1), 0),
              STASIS_E_BAD_ARGUMENT);
    // Here the po object is a 36-byte object of another class.
    EXPECT_EQ(MuStUpdatePoq(user.descriptor(), host.classedByteObject(otherClass, 36), user.database(), cache,
                            user.array(), 0),
              STASIS_E_BAD_ARGUMENT);
    // Here the database argument is an object of another class.
    EXPECT_EQ(MuStUpdatePoq(user.descriptor(), poObject, host.pointerObject(otherClass, 12), cache, user.array(), 0),
              STASIS_E_BAD_ARGUMENT);
    // The cache is not checked here: a refresh with an unusable cache still refreshes the image.
    patchByte(po(poObject).poolPos + 4, 2);
    // With a tagged 1 in place of the cache, the file's version 2 is still picked up and 1 is
    // returned.
    EXPECT_EQ(MuStUpdatePoq(user.descriptor(), poObject, user.database(), refhost::tagged(1), user.array(), 0), 1);
    EXPECT_EQ(StasisLoadLE32(po(poObject).image.version), 2u);

    po(poObject).image.state = STASIS_POOL_STATE_CURRENT;  // the refresh brought the file's 4
    // One position puts the record 10 bytes before the file's end. The other two sit at the top of
    // the 32-bit range.
    for (std::uint32_t position : {static_cast<std::uint32_t>(fileBytes().size()) - 10, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
        po(poObject).poolPos = position;
        EXPECT_EQ(update(poObject, 0), STASIS_E_READ) << position;
        // Check-only does not avoid the read, so it reports the same E_READ.
        EXPECT_EQ(update(poObject, STASIS_POOL_CHECK_ONLY), STASIS_E_READ) << position;
    }
}

}  // namespace
}  // namespace stasis::test
