// Adding an object to the pool: under the writer lock, the writer lock of the index (writer_lock.h), its
// pool record and its value record are appended under the append lock (the append lock) and written to
// the file before that lock is let go; the record is then entered into the index, still under
// the writer lock. An add refused for a lock (-7) has appended nothing.
#include <cstring>

#include "fsbuf/fsbuf.h"
#include "pool/insert.h"
#include "pool/pool_objects.h"
#include "pool/writer_lock.h"
#include "image/append_lock.h"
#include "image/record_writers.h"
#include "layout/value_record.h"

namespace stasis::pool {

namespace {

bool isPowerOfTwo(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The value record right behind the pool record: classed by the value and its end mark, rounded
// up to `align`, with the filler reserved in the pool's pieces. 0 or -2.
std::int32_t appendValue(StasisFsbuf *fsbuf, StasisFzbuf *fzbuf, const stoc::ValueRecordShape &value) {
    return stoc::putValueRecord(fsbuf, fzbuf, value) == STASIS_OK ? STASIS_OK : STASIS_E_WRITE;
}

}  // namespace

}  // namespace stasis::pool

extern "C" int32_t STASIS_CDECL _AddStob(HostWord database, HostWord po) {
    using namespace stasis::pool;
    const DatabaseRecords records = databaseRecords(database);
    if (!records.valid || !holdsPoRecord(po)) return STASIS_E_BAD_ARGUMENT;
    StasisFsbuf *fsbuf = records.fsbuf;

    std::uint32_t position = 0;
    if (const std::int32_t s = stasis::fsbuf::streamSize(fsbuf, position, STASIS_POOL_RECORD_SIZE); s != STASIS_OK)
        return s;
    if (position == 0) return STASIS_E_FLUSH;
    if (const std::int32_t s = StpFsbufSetPos(fsbuf, position); s < 0) return s;
    std::uint8_t *out = StpFsbufAssumePut(fsbuf, STASIS_POOL_RECORD_SIZE);
    if (out == nullptr) return STASIS_E_WRITE;

    StasisPoRecord &record = *poRecord(po);
    record.poolPos = position;
    StasisPoolRecord &image = record.image;
    image.mark = STASIS_POOL_RECORD_MARK;
    image.form = STASIS_POOL_RECORD_FORM;
    image.state = STASIS_POOL_STATE_APPENDED;
    image.user = records.userNumber;
    StasisStoreLE32(image.version, 1);
    StasisStoreLE32(image.zero8, 0);
    // The image keeps its value position; the file's record has none.
    StasisPoolRecord written = image;
    StasisStoreLE32(written.valuePos, 0);
    std::memcpy(out, &written, sizeof written);
    return STASIS_OK;
}

extern "C" int32_t STASIS_STDCALL MuStAddPoq(HostWord descriptor, HostWord po, HostWord database, HostWord array,
                                             uint32_t align) {
    using namespace stasis::pool;
    const DatabaseRecords records = databaseRecords(database);
    if (!records.valid || !holdsPoRecord(po) || !isPowerOfTwo(align)) return STASIS_E_BAD_ARGUMENT;
    // Refused before anything is appended: a value no class holds could not be written (its
    // filler would be a negative length).
    const stasis::stoc::ValueRecordShape value =
        stasis::stoc::shapeValueRecord(StpFzbufSize(records.fzbuf), align, stasis::layout::kPoolValueRules);
    if (!value.holdsAll) return STASIS_E_WRITE;

    // Taken first and kept through the insertion: see writer_lock.h.
    WriterLock writerLock(records.fsbuf, false);
    if (const std::int32_t s = writerLock.take(); s != STASIS_OK) return s;
    std::int32_t status = STASIS_OK;
    {
        // The guard writes the buffer back before it unlocks, on failure too: bytes of a failed
        // append stand as dead space at the end of the file, where nobody else appended meanwhile.
        stasis::stoc::AppendLock appendLock(records.fsbuf, true);
        if (const std::int32_t s = appendLock.take(); s != STASIS_OK) return s;
        // The pool record and the value behind it, refused together before either is written
        // when they would pass the last position.
        std::uint32_t end = 0;
        status = stasis::fsbuf::streamSize(records.fsbuf, end, STASIS_POOL_RECORD_SIZE + value.recordBytes());
        if (status == STASIS_OK) status = _AddStob(database, po);
        if (status == STASIS_OK) status = appendValue(records.fsbuf, records.fzbuf, value);
        if (status == STASIS_OK && StpFsbufFlush(records.fsbuf) != STASIS_OK) status = STASIS_E_WRITE;
    }
    if (status != STASIS_OK) return status;

    status = searchPoq(descriptor, po, database, array, STASIS_POOL_INSERT, true);
    if (status == STASIS_OK) {
        StasisPoRecord &record = *poRecord(po);
        record.poState = STASIS_PO_ADDED;
        StasisStoreLE32(record.image.valuePos, record.poolPos + STASIS_POOL_RECORD_SIZE);
    }
    return status;
}
