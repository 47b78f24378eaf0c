// Command-line file names (bytes, usually UTF-8) to the library's UTF-16 texts and back.
#pragma once

#include <string>

namespace kelmora::fwinspect_tool {

// UTF-8 to UTF-16 with a terminating zero. A byte that is not part of valid
// UTF-8 becomes the unpaired surrogate U+DC00 + byte, which the library turns
// back into that byte, so any Linux file name reaches the file it names.
std::u16string PathToUtf16(const std::string& path);

// A zero-terminated UTF-16 text from the library (code units 0 to 255) as UTF-8.
std::string Utf16ToUtf8(const char16_t* text);

}  // namespace kelmora::fwinspect_tool
