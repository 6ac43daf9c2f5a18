// Feeds arbitrary bytes to the frozen value readers on a memory-only Fsbuf and checks every read
// against a decoder written here from the format's table:
//
//  - a read that finds a value of its kind returns it and advances the position by exactly the
//    form's length; any other read returns 0 or the default and leaves the position where it was;
//  - nothing is read past `valid`: the buffer bytes behind the data are poisoned, so AddressSanitizer
//    stops the run at the first such read;
//  - the reads never change `valid`.
//
// Input: byte 0 chooses the reader (bit 0: StpFsbufThawInt, else StpFsbufThaw) and the first
// position (bits 1-3); the rest is the stream. After each read the fuzzer moves on to the next
// value, or one byte on after a refusal, so every offset of the input is tried.
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "refhost/ref_host.h"
#include "stasis32v45.h"
#include "fuzz_support.h"

namespace {

using fuzz::fail;

constexpr std::uint32_t kMaxStream = 4096;
constexpr std::uint32_t kSpare = 64;  // buffer bytes behind the data, poisoned

enum class Found { nothing, integer, falseObject, trueObject, nilObject };

struct Form {
    Found found = Found::nothing;
    std::int64_t value = 0;
    std::uint32_t length = 0;
};

std::uint32_t bigEndian(const std::uint8_t *p, std::uint32_t n) {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// The format, decoded independently of the library.
Form decode(const std::uint8_t *p, std::uint32_t available) {
    if (available == 0) return {};
    const std::uint8_t lead = p[0];
    if (lead >= 0x80 && lead <= 0xA3) return {Found::integer, lead - 0x83, 1};
    if (lead >= 0xA4 && lead <= 0xCF) {
        if (available < 2) return {};
        return {Found::integer, (lead - 0xA4) * 256 + p[1] - 1024, 2};
    }
    if (lead == 0xF6) return {Found::falseObject, 0, 1};
    if (lead == 0xF7) return {Found::trueObject, 0, 1};
    if (lead == 0xF8) return {Found::nilObject, 0, 1};
    if (lead >= 0xF0 && lead <= 0xF5) {
        const std::uint32_t bytes = lead >= 0xF4 ? 2 : lead >= 0xF2 ? 3 : 4;
        if (available < 1 + bytes) return {};
        const std::uint32_t magnitude = bigEndian(p + 1, bytes);
        const bool negative = (lead & 1) == 0;
        if (!negative) return {Found::integer, static_cast<std::int32_t>(magnitude), 1 + bytes};
        if (magnitude >= 0x80000000u) return {};
        return {Found::integer, -std::int64_t{magnitude}, 1 + bytes};
    }
    return {};
}

struct Fixture {
    refhost::RefHost host{std::size_t{16} << 20};
    HostWord status = 0;
    HostWord fsbuf = 0;
    Fixture() {
        host.bind();
        status = host.statusRecord();
        fsbuf = host.fsbufObject(kMaxStream + kSpare);
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

HostWord expectedThaw(const Form &form, const Fixture &f, HostWord defaultValue) {
    switch (form.found) {
    case Found::integer:
        if (form.value < -(std::int64_t{1} << 30) || form.value >= (std::int64_t{1} << 30))
            return defaultValue;
        return refhost::tagged(static_cast<std::int32_t>(form.value));
    case Found::falseObject: return f.host.falseObject();
    case Found::trueObject: return f.host.trueObject();
    case Found::nilObject: return f.host.nil();
    default: return defaultValue;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    Fixture &f = fixture();
    const bool integerReader = (data[0] & 1) != 0;
    std::uint32_t position = (data[0] >> 1) & 7;
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(size - 1, kMaxStream));
    const std::uint8_t *bytes = data + 1;

    auto *stream = refhost::recordOf<StasisFsbuf>(f.fsbuf);
    auto *buffer = reinterpret_cast<std::uint8_t *>(stream) + STASIS_FSBUF_HEAD_SIZE;
    StpFsbufInit(stream, 0);
    if (length != 0 && StpFsbufPutBytes(stream, bytes, 0, length) != 0) fail("could not fill the stream");
    if (stream->valid != length) fail("the stream does not hold the input");
    ASAN_POISON_MEMORY_REGION(buffer + length, stream->capacity - length);

    const HostWord defaultValue = f.status;
    while (position <= length) {
        if (StpFsbufSetPos(stream, position) != 0) fail("positioning failed");
        const Form form = decode(bytes + position, length - position);
        std::uint32_t advance = 0;
        if (integerReader) {
            const std::int32_t answer = StpFsbufThawInt(stream);
            const bool found = form.found == Found::integer;
            if (answer != (found ? form.value : 0)) fail("StpFsbufThawInt: wrong value");
            advance = found ? form.length : 0;
        } else {
            const HostWord expected = expectedThaw(form, f, defaultValue);
            if (StpFsbufThaw(defaultValue, stream) != expected) fail("StpFsbufThaw: wrong value");
            advance = expected != defaultValue ? form.length : 0;
        }
        if (StpFsbufGetPos(stream) != position + advance)
            fail("the position is neither restored nor advanced by the form's length");
        if (stream->valid != length) fail("a read changed `valid`");
        if (position == length) break;
        position += advance != 0 ? advance : 1;
    }

    ASAN_UNPOISON_MEMORY_REGION(buffer + length, stream->capacity - length);
    return 0;
}
