#include "host/size_classes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include "stasis32v45.h"

namespace stasis::host {

namespace {

// The index. The class of n is the first class whose bound is at least n. The host's bounds need
// not rise, so the search runs over their running maximum (`ceiling`): the first class whose
// ceiling reaches n is the first whose bound does. ceiling[count] is the largest count there is,
// which ends every step along the ceilings at the class count.
//
// Counts are put into buckets by their leading bits: below 16 each count is its own bucket; above,
// each power of two is cut into 8 buckets (a bucket is at most an eighth of its counts wide).
// `firstClass`[k] is the class of the smallest count of bucket k, where the lookup starts. With
// bounds that rise by about a tenth a class, as the standard table's do, a bucket holds at most
// one or two bounds, so a lookup takes one or two steps; any other table is served correctly, in
// as many steps as its bounds crowd into one bucket.
constexpr std::uint32_t kExactCounts = 16;
constexpr std::uint32_t kBucketsPerOctave = 8;
constexpr std::uint32_t kFirstOctaveWidth = std::bit_width(kExactCounts);  // bit width of 16..31
constexpr std::uint32_t kBuckets = kExactCounts + (32 - kFirstOctaveWidth + 1) * kBucketsPerOctave;

constexpr std::uint32_t bucketOf(std::uint32_t n) {
    if (n < kExactCounts) return n;
    const auto width = static_cast<std::uint32_t>(std::bit_width(n));
    return kExactCounts + (width - kFirstOctaveWidth) * kBucketsPerOctave +
           ((n >> (width - 4)) & (kBucketsPerOctave - 1));
}

constexpr std::uint32_t smallestCountOf(std::uint32_t bucket) {
    if (bucket < kExactCounts) return bucket;
    const std::uint32_t k = bucket - kExactCounts;
    const std::uint32_t width = k / kBucketsPerOctave + kFirstOctaveWidth;
    return (kBucketsPerOctave + k % kBucketsPerOctave) << (width - 4);
}

static_assert(bucketOf(15) == 15 && bucketOf(16) == 16 && bucketOf(17) == 16 && bucketOf(18) == 17);
static_assert(bucketOf(0xFFFFFFFFu) == kBuckets - 1);
static_assert(smallestCountOf(16) == 16 && smallestCountOf(17) == 18 && smallestCountOf(kBuckets - 1) == 0xF0000000u);
static_assert(bucketOf(smallestCountOf(100)) == 100 && bucketOf(smallestCountOf(101) - 1) == 100);

std::uint8_t count = 0;
std::array<std::uint32_t, kClassSlots> bounds{};
// As rebuilt for no class in use: ceiling[0] ends every lookup at class 0.
std::array<std::uint32_t, kClassSlots + 1> ceiling{std::numeric_limits<std::uint32_t>::max()};
std::array<std::uint8_t, kBuckets> firstClass{};

// Steps from class `c` to the first class whose ceiling reaches `n`.
std::uint8_t stepTo(std::uint32_t n, std::uint32_t c) {
    while (ceiling[c] < n) ++c;
    return static_cast<std::uint8_t>(c);
}

void rebuildIndex() {
    std::uint32_t highest = 0;
    for (std::uint32_t c = 0; c < count; ++c) {
        highest = std::max(highest, bounds[c]);
        ceiling[c] = highest;
    }
    ceiling[count] = std::numeric_limits<std::uint32_t>::max();
    std::uint8_t c = 0;
    for (std::uint32_t k = 0; k < kBuckets; ++k) {
        c = stepTo(smallestCountOf(k), c);
        firstClass[k] = c;
    }
}

}  // namespace

std::uint8_t ruffCount() { return count; }
std::uint32_t ruffBound(std::uint8_t sizeClass) { return bounds[sizeClass]; }

SizeClass classOf(std::uint32_t byteCount) {
    const std::uint8_t c = stepTo(byteCount, firstClass[bucketOf(byteCount)]);
    return {c, bounds[c]};
}

void setRuffBound(std::uint8_t sizeClass, std::uint32_t bound) {
    bounds[sizeClass] = bound;
    rebuildIndex();
}

void putClassesInUse() {
    count = kClassesInUse;
    rebuildIndex();
}

void resetSizeClasses() {
    count = 0;
    bounds.fill(0);
    rebuildIndex();
}

}  // namespace stasis::host

// The smallest class whose bound holds the count; a count above every bound yields the class
// count itself, whose bound (entry 204 of 256) is whatever the host stored there.
extern "C" uint32_t STASIS_STDCALL StasisInt2Ruff(uint32_t byteCount) {
    return stasis::host::classOf(byteCount).number;
}
