// LMDB with its default durable commits: integer keys in the main database, one write transaction
// per commit; the compact is mdb_env_copy2 with MDB_CP_COMPACT.
#include <lmdb.h>

#include <cstdio>

#include "workload.h"

namespace peers {

namespace {

// 16 GiB is the map size, the upper bound on the database; a database that outgrows it makes a put
// or commit fail, and check then exits.
constexpr std::size_t kMapBytes = std::size_t{16} << 30;

// Exits with status 2 and LMDB's message. Inside a forked child, this makes the parent report that
// the store's run failed.
void check(int rc, const char *what) {
    if (rc == MDB_SUCCESS) return;
    std::fprintf(stderr, "peers: lmdb: %s: %s\n", what, mdb_strerror(rc));
    std::exit(2);
}

// With MDB_NOSUBDIR the path is the data file itself and the lock file is path + "-lock", which is
// why runLmdb removes both.
MDB_env *openEnv(const std::string &path) {
    MDB_env *env = nullptr;
    check(mdb_env_create(&env), "env_create");
    check(mdb_env_set_mapsize(env, kMapBytes), "set_mapsize");
    check(mdb_env_open(env, path.c_str(), MDB_NOSUBDIR, 0644), "env_open");
    return env;
}

// Writes every key of `keys` with its value of `generation` in one transaction.
template <typename Keys>
void writeAll(MDB_env *env, const Keys &keys, Values &values, std::uint8_t generation) {
    // All keys go into one transaction, so each of create and update commits once. With
    // MDB_INTEGERKEY the keys are ordered as native unsigned integers of sizeof key bytes.
    MDB_txn *txn = nullptr;
    check(mdb_txn_begin(env, nullptr, 0, &txn), "txn_begin");
    MDB_dbi dbi = 0;
    check(mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi), "dbi_open");
    for (std::uint32_t key : keys) {
        const auto bytes = values.of(key, generation);
        MDB_val k{sizeof key, &key};
        MDB_val v{bytes.size(), const_cast<std::uint8_t *>(bytes.data())};
        check(mdb_put(txn, dbi, &k, &v, 0), "put");
    }
    check(mdb_txn_commit(txn), "commit");
}

// Yields keys 1 to `last` inclusive without building a vector, so last = 3 gives 1, 2, 3.
struct KeyRange {
    std::uint32_t last;
    struct Iterator {
        std::uint32_t key;
        std::uint32_t operator*() const { return key; }
        Iterator &operator++() { ++key; return *this; }
        bool operator!=(const Iterator &other) const { return key != other.key; }
    };
    Iterator begin() const { return {1}; }
    Iterator end() const { return {last + 1}; }
};

}  // namespace

// The environment opened for create stays open through update and is closed inside the update
// timing. Read reopens it, and compact copies from that reopened environment.
StoreResult runLmdb(const Workload &workload, const std::string &dir) {
    StoreResult result;
    Values values(workload);
    const std::string path = dir + "/lmdb.mdb";
    const std::string compacted = dir + "/lmdb-compacted.mdb";
    MDB_env *env = nullptr;
    result.create = measure([&] {
        env = openEnv(path);
        writeAll(env, KeyRange{workload.objects}, values, 0);
    });
    result.update = measure([&] {
        writeAll(env, values.updated(), values, 1);
        mdb_env_close(env);
    });
    // Called after the update and before the read, whose matches check covers every key.
    values.markUpdated();
    result.bytesBeforeCompact = fileBytes(path);
    std::vector<std::uint8_t> bytes;
    result.read = measure([&] {
        env = openEnv(path);
        MDB_txn *txn = nullptr;
        check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "txn_begin");
        MDB_dbi dbi = 0;
        check(mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi), "dbi_open");
        for (std::uint32_t key = 1; key <= workload.objects; ++key) {
            MDB_val k{sizeof key, &key};
            MDB_val v{};
            check(mdb_get(txn, dbi, &k, &v), "get");
            const auto *data = static_cast<const std::uint8_t *>(v.mv_data);
            // The value is copied out, because mv_data points into the map and is valid only while
            // the transaction lives.
            bytes.assign(data, data + v.mv_size);
            if (!values.matches(key, bytes)) ++result.mismatches;
        }
        // Abort ends the read-only transaction; it has nothing to commit.
        mdb_txn_abort(txn);
    });
    result.compact = measure([&] { check(mdb_env_copy2(env, compacted.c_str(), MDB_CP_COMPACT), "env_copy2"); });
    mdb_env_close(env);
    result.bytesAfterCompact = fileBytes(compacted);
    for (const std::string &file : {path, path + "-lock", compacted, compacted + "-lock"}) std::remove(file.c_str());
    return result;
}

}  // namespace peers
