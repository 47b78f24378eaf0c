/*
 * Converts file names between bytes and UTF-16 without losing bytes that are not UTF-8.
 * PathToUtf16 walks the name, asks Utf8SequenceAt for a valid sequence at each position and
 * escapes a single byte where there is none.
 */
#include "utf16_path.h"

namespace kelmora::fwinspect_tool {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t Utf8SequenceAt(const std::string& s, size_t i, char32_t& cp) {
    // char may be signed, and a negative value would pass the b < 0x80 test.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    size_t n;
    char32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        // min is the smallest code point that needs this length; it exposes overlong forms such as
        // C0 AF, which decodes to 0x2F.
        n = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end is invalid.
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
        cp = cp << 6 | (byte(i + k) & 0x3F);
    }
    // Refusing encoded surrogates keeps them from being confused with the escapes PathToUtf16
    // makes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

std::u16string PathToUtf16(const std::string& path) {
    std::u16string out;
    for (size_t i = 0; i < path.size();) {
        char32_t cp;
        size_t n = Utf8SequenceAt(path, i, cp);
        if (n == 0) {
            // Advances by one byte, so a valid sequence right after a bad byte is still found.
            // Byte 0xFF becomes 0xDCFF.
            out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(path[i]));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += n;
    }
    return out;
}

std::string Utf16ToUtf8(const char16_t* text) {
    std::string out;
    for (; *text; ++text) {
        // Units are encoded one by one and surrogate pairs are not joined; 0xE9 becomes C3 A9.
        char32_t c = *text;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace kelmora::fwinspect_tool
