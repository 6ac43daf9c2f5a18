// The frozen value format: one lead byte, then 0 to 4 further bytes that the lead byte
// determines, numbers big-endian.
//
//   lead         further bytes   value
//   80 .. A3     -               lead - 0x83                      (-3 .. 32)
//   A4 .. CF     B               (lead - 0xA4) * 256 + B - 1024   (-1024 .. 10239)
//   F5 / F4      2 bytes M       +M / -M
//   F3 / F2      3 bytes M       +M / -M
//   F1 / F0      4 bytes M       +M / -M   (F0: a first byte of 0x80 or more is no integer)
//   F6 F7 F8     -               false, true, nil
//
// Every other lead byte begins no frozen value; those bytes are the host's for its own encoding
// (and 0xD5, 0xDD, 0xFD to 0xFF mark records in the database file).
//
// This header is the one description of the lead bytes: the writer picks forms from it and the
// reader's table of all 256 lead bytes is built from it.
#pragma once

#include <array>
#include <cstdint>

namespace stasis::freeze::format {

inline constexpr std::uint8_t kLeadFalse = 0xF6;
inline constexpr std::uint8_t kLeadTrue = 0xF7;
inline constexpr std::uint8_t kLeadNil = 0xF8;

// A form whose lead bytes each stand for one block of 256^extraBytes consecutive values.
struct DirectForm {
    std::uint8_t firstLead;
    std::uint8_t lastLead;
    std::int32_t lowest;  // the value of the first lead byte followed by zero bytes
    std::uint8_t extraBytes;

    constexpr std::int32_t highest() const {
        return lowest + ((lastLead - firstLead + 1) << (8 * extraBytes)) - 1;
    }
};

inline constexpr DirectForm kOneByte{0x80, 0xA3, -3, 0};
inline constexpr DirectForm kTwoByte{0xA4, 0xCF, -1024, 1};

// A sign in the lead byte and the magnitude in the further bytes.
struct MagnitudeForm {
    std::uint8_t negativeLead;
    std::uint8_t positiveLead;
    std::uint8_t extraBytes;
};

// In the writer's order of preference: the first that holds the magnitude is chosen.
inline constexpr std::array<MagnitudeForm, 3> kMagnitudeForms{{
    {0xF4, 0xF5, 2},
    {0xF2, 0xF3, 3},
    {0xF0, 0xF1, 4},
}};

inline constexpr std::uint32_t kLongestForm = 5;

// What a lead byte begins, for the reader.
enum class Kind : std::uint8_t { none, direct, magnitude, special };

struct Lead {
    Kind kind = Kind::none;
    std::uint8_t extraBytes = 0;
    bool negative = false;
    std::int32_t base = 0;  // direct forms: the value with further bytes of zero
};

constexpr std::array<Lead, 256> buildLeads() {
    std::array<Lead, 256> leads{};
    for (const DirectForm &form : {kOneByte, kTwoByte}) {
        for (unsigned lead = form.firstLead; lead <= form.lastLead; ++lead) {
            const auto block = static_cast<std::int32_t>(lead - form.firstLead);
            leads[lead] = {Kind::direct, form.extraBytes, false,
                           form.lowest + (block << (8 * form.extraBytes))};
        }
    }
    for (const MagnitudeForm &form : kMagnitudeForms) {
        leads[form.negativeLead] = {Kind::magnitude, form.extraBytes, true, 0};
        leads[form.positiveLead] = {Kind::magnitude, form.extraBytes, false, 0};
    }
    for (std::uint8_t lead : {kLeadFalse, kLeadTrue, kLeadNil}) leads[lead] = {Kind::special, 0, false, 0};
    return leads;
}

inline constexpr std::array<Lead, 256> kLeads = buildLeads();

static_assert(kOneByte.highest() == 32 && kTwoByte.highest() == 10239);
static_assert(kOneByte.lastLead + 1 == kTwoByte.firstLead);

}  // namespace stasis::freeze::format
