// What a scan of a firmware image yields: the packed version with its suffix,
// and the firmware name text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelmora::fwinspect {

// Both texts are zero-terminated 8-bit texts in fixed slots.
struct VersionRecord {
    uint32_t version;  // a << 24 | b << 16 | c << 8 | d
    char suffix[32];   // at most 30 characters are stored
};

constexpr size_t kNameTextSize = 64;  // a name holds at most 62 characters
constexpr size_t kSuffixMax = 30;

using NameText = char[kNameTextSize];

}  // namespace kelmora::fwinspect
