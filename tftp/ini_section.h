// The section reader of the TFTP settings file. Unlike the profile API it
// yields the raw entry lines of a section in order (bare words and
// name=value alike), which the server's sections need.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora::tftp {

// Longest line piece read at once; a longer line continues as the next line.
inline constexpr size_t kIniLineLimit = 510;
// Longest text kept by TrimBlanks and SplitEntry.
inline constexpr size_t kIniTextLimit = 511;

// Reads the entry lines of one section, from the first header of that name
// (case-insensitive; text after "]" is ignored) up to the next header.
class IniSectionReader {
  public:
    // Opens the file anew and positions after the n-th header of the section.
    // ok() is false when the file or the section is missing.
    IniSectionReader(const std::string& fileName, std::string_view section, int occurrence = 1);
    IniSectionReader(const IniSectionReader&) = delete;
    IniSectionReader& operator=(const IniSectionReader&) = delete;
    ~IniSectionReader();

    bool ok() const { return file_ != nullptr; }
    // The next entry line (trimmed, case kept), or nullopt at the section's end.
    std::optional<std::string> Next();

  private:
    bool ReadLine(std::string* line);
    void Close();
    std::string text_;  // the file's bytes, which file_ reads
    FILE* file_ = nullptr;
};

// Removes the blanks around the text (platform::TrimBlanks: bytes 1-32) and
// keeps at most 511 characters.
std::string TrimBlanks(std::string_view text);

struct IniEntry {
    std::string name;
    std::string value;
};
// Name before the first separator, value after it (further separators
// included); both trimmed. Without the separator the value is empty.
IniEntry SplitEntry(std::string_view entry, char separator);

// Only digits and dots, exactly three dots, no dot directly after another.
bool IsDottedQuad(std::string_view text);

// "%u.%u.%u.%u" of an address in network byte order.
std::string FormatIPv4(uint32_t networkOrder);

// The C library's dotted-address parser: INADDR_NONE (255.255.255.255) when
// the text does not parse. Network byte order.
uint32_t ParseInetAddr(const std::string& text);

// Leading decimal number as sscanf("%u") reads it (optional sign, wraps to
// 32 bits); 0 when there is none.
uint32_t ParseDecimalU32(std::string_view text);

}  // namespace kelmora::tftp
