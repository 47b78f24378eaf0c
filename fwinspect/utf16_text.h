// Conversions between the library's UTF-16 texts and Linux's 8-bit ones.
#pragma once

#include <string>

namespace kelmora::fwinspect {

// A zero-terminated UTF-16 path to its UTF-8 bytes. An unpaired surrogate
// U+DC80..U+DCFF stands for the raw byte 0x80..0xFF (Python's
// "surrogateescape"), so every Linux file name can be passed. Returns false
// for any other unpaired surrogate: no file has such a name.
bool Utf16ToPath(const char16_t* text, std::string& path);

// Copies a zero-terminated 8-bit text with its zero, each byte becoming the
// code unit of the same value.
void CopyToUtf16(const char* text, char16_t* out);

}  // namespace kelmora::fwinspect
