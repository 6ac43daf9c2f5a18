// SQLite as a user would set it up for this: one table with an integer key and a BLOB value, WAL,
// synchronous=FULL, one transaction per commit, prepared statements; VACUUM INTO compacts.
#include <sqlite3.h>

#include <cstdio>

#include "workload.h"

namespace peers {

namespace {

// Runs SQL that returns no rows; any error prints the statement and SQLite's message and exits
// with 2.
void exec(sqlite3 *db, const char *sql) {
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "peers: sqlite: %s: %s\n", sql, error != nullptr ? error : "?");
        std::exit(2);
    }
}

sqlite3 *openDb(const std::string &path) {
    sqlite3 *db = nullptr;
    require(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "sqlite open");
    // WAL with synchronous=FULL syncs the WAL at every commit, so each COMMIT shows up in the
    // flush counts.
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "PRAGMA synchronous=FULL");
    return db;
}

sqlite3_stmt *prepare(sqlite3 *db, const char *sql) {
    sqlite3_stmt *statement = nullptr;
    require(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK, std::string("sqlite prepare ") + sql);
    return statement;
}

// Binds `key` and `value` to `statement` (as parameters 1 and 2 in the order given) and runs it.
void put(sqlite3_stmt *statement, int keyAt, int valueAt, std::uint32_t key, std::span<const std::uint8_t> value) {
    sqlite3_bind_int64(statement, keyAt, key);
    // SQLITE_STATIC does not copy the blob, so `value` must stay unchanged until the step below
    // has run.
    sqlite3_bind_blob(statement, valueAt, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    require(sqlite3_step(statement) == SQLITE_DONE, "sqlite step");
    // Resetting lets the same prepared statement run again for the next key.
    sqlite3_reset(statement);
}

}  // namespace

StoreResult runSqlite(const Workload &workload, const std::string &dir) {
    StoreResult result;
    Values values(workload);
    const std::string path = dir + "/sqlite.db";
    const std::string compacted = dir + "/sqlite-compacted.db";
    sqlite3 *db = nullptr;
    result.create = measure([&] {
        db = openDb(path);
        exec(db, "BEGIN");
        exec(db, "CREATE TABLE kv(k INTEGER PRIMARY KEY, v BLOB)");
        sqlite3_stmt *insert = prepare(db, "INSERT INTO kv(k, v) VALUES(?1, ?2)");
        for (std::uint32_t key = 1; key <= workload.objects; ++key) put(insert, 1, 2, key, values.of(key, 0));
        sqlite3_finalize(insert);
        exec(db, "COMMIT");
    });
    result.update = measure([&] {
        exec(db, "BEGIN");
        sqlite3_stmt *update = prepare(db, "UPDATE kv SET v = ?2 WHERE k = ?1");
        for (std::uint32_t key : values.updated()) put(update, 1, 2, key, values.of(key, 1));
        sqlite3_finalize(update);
        exec(db, "COMMIT");
        // Closing here keeps the close inside the update phase and makes the read phase open the
        // file afresh.
        sqlite3_close(db);
    });
    // From now on matches expects generation 1 for the updated keys.
    values.markUpdated();
    // fileBytes answers 0 for a missing file, so the sum holds whether or not the WAL file is
    // still there.
    result.bytesBeforeCompact = fileBytes(path) + fileBytes(path + "-wal");
    std::vector<std::uint8_t> bytes;
    result.read = measure([&] {
        db = openDb(path);
        sqlite3_stmt *select = prepare(db, "SELECT v FROM kv WHERE k = ?1");
        for (std::uint32_t key = 1; key <= workload.objects; ++key) {
            sqlite3_bind_int64(select, 1, key);
            require(sqlite3_step(select) == SQLITE_ROW, "sqlite select");
            const auto *blob = static_cast<const std::uint8_t *>(sqlite3_column_blob(select, 0));
            // The column's pointer is only valid until the statement is stepped or reset, so its
            // bytes are copied before the reset.
            bytes.assign(blob, blob + sqlite3_column_bytes(select, 0));
            sqlite3_reset(select);
            if (!values.matches(key, bytes)) ++result.mismatches;
        }
        sqlite3_finalize(select);
    });
    // Runs on the connection left open by the read phase; that connection is closed only
    // afterwards.
    result.compact = measure([&] {
        const std::string sql = "VACUUM INTO '" + compacted + "'";
        exec(db, sql.c_str());
    });
    sqlite3_close(db);
    result.bytesAfterCompact = fileBytes(compacted);
    // Removes the database, its WAL and shared-memory files and the compacted copy.
    for (const std::string &file : {path, path + "-wal", path + "-shm", compacted}) std::remove(file.c_str());
    return result;
}

}  // namespace peers
