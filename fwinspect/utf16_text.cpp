/*
 * Converts zero-terminated texts between UTF-16 and 8-bit form. The two directions are not
 * inverses: Utf16ToPath encodes UTF-8, while CopyToUtf16 widens each byte without decoding, so
 * byte 0xE9 becomes U+00E9 and would come back as C3 A9.
 */
#include "utf16_text.h"

#include <cstdint>

namespace kelmora::fwinspect {

namespace {
bool IsHighSurrogate(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}
}  // namespace

bool Utf16ToPath(const char16_t* text, std::string& path) {
    path.clear();
    for (const char16_t* p = text; *p; ++p) {
        char32_t c = *p;
        // p[1] is readable because *p is not the terminator. This test must precede the raw-byte
        // case, which would otherwise take the low half of a pair.
        if (IsHighSurrogate(c) && IsLowSurrogate(p[1])) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600, encoded below as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            path += static_cast<char>(c & 0xFF);
            continue;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            return false;
        }
        if (c < 0x80) {
            path += static_cast<char>(c);
        } else if (c < 0x800) {
            path += static_cast<char>(0xC0 | c >> 6);
            path += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            path += static_cast<char>(0xE0 | c >> 12);
            path += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            path += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            path += static_cast<char>(0xF0 | c >> 18);
            path += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            path += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            path += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

// The caller provides room for the text's length plus one unit.
void CopyToUtf16(const char* text, char16_t* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    do {
        *out++ = *p;
    } while (*p++);
}

}  // namespace kelmora::fwinspect
