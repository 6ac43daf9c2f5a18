/*
 * Builds every value from one fixed-seed random pool, so each store writes and checks the same
 * bytes; the same generator then picks the updated keys.
 */
#include "workload.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace peers {

namespace {
constexpr std::size_t kPoolBytes = 1 << 16;
constexpr std::uint32_t kHeadBytes = 5;  // key (4 bytes) and generation
}  // namespace

Values::Values(const Workload &workload)
    : workload_(workload), pool_(kPoolBytes + workload.valueBytes), value_(workload.valueBytes),
      generation_(workload.objects + 1, 0) {
    std::mt19937_64 random(0x5eed);
    for (auto &byte : pool_) byte = static_cast<std::uint8_t>(random());
    std::vector<std::uint32_t> keys(workload.objects);
    for (std::uint32_t i = 0; i < workload.objects; ++i) keys[i] = i + 1;
    std::shuffle(keys.begin(), keys.end(), random);
    // A tenth of the keys, at least one: 25 objects give 2 keys to update.
    keys.resize(std::max<std::uint32_t>(1, workload.objects / 10));
    updated_ = std::move(keys);
}

std::span<const std::uint8_t> Values::of(std::uint32_t key, std::uint8_t generation) {
    // Key 1 gives 2654435761 % 65536 = 31153 in generation 0 and 32130 in generation 1; the pool's
    // extra valueBytes keep the copy inside it.
    const std::size_t offset = (std::size_t{key} * 2654435761u + generation * 977u) % kPoolBytes;
    std::memcpy(value_.data(), pool_.data() + offset, workload_.valueBytes);
    std::memcpy(value_.data(), &key, std::min<std::uint32_t>(4, workload_.valueBytes));
    // Values shorter than 5 bytes carry a truncated key and no generation.
    if (workload_.valueBytes >= kHeadBytes) value_[4] = generation;
    return value_;
}

bool Values::matches(std::uint32_t key, std::span<const std::uint8_t> bytes) {
    const auto expected = of(key, generation_[key]);
    return bytes.size() == expected.size() && std::memcmp(bytes.data(), expected.data(), bytes.size()) == 0;
}

}  // namespace peers
