// Reading and writing INI files with the rules of the Windows profile API that
// the program's settings files rely on: section and key names compare without
// regard to letter case, values are trimmed, an integer value is its leading
// decimal number (anything else reads as 0), and a write updates the key in
// place, appending the key or the section when missing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelmora::platform {

// Pure text operations, for tests and for callers that hold the text already.
std::optional<std::string> ProfileLookup(std::string_view text, std::string_view section,
                                         std::string_view key);
std::string ProfileUpdate(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view value);
// Leading optional sign and decimal digits after leading blanks, wrapped to 32
// bits as the Windows reader does (4294967297 reads as 1); 0 when none.
int ProfileParseInt(std::string_view value);

// File operations. A missing or unreadable file reads as empty.
std::optional<std::string> GetProfileString(const std::string& path, std::string_view section,
                                            std::string_view key);
int GetProfileInt(const std::string& path, std::string_view section, std::string_view key,
                  int defaultValue);
// Returns false when the file cannot be written; the old file then stays as it was.
bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);

}  // namespace kelmora::platform
