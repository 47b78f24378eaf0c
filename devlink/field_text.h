// The text of a fixed text slot of the device frames and the copy-data
// records. Header-only, for the tools that do not link the engine.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace kelmora::devlink {

// The text of a zero-terminated field of at most `max` bytes: up to its first
// zero, never past `max` (a field that fills its slot ends at the byte a
// reader forces to zero). Bytes above 127 are kept.
inline std::string FieldText(const char* field, size_t max) {
    return std::string(field, strnlen(field, max));
}

}  // namespace kelmora::devlink
