// The project's rules for plain 8-bit texts (INI lines and values, typed
// settings, a helper program's output): which bytes are blanks, and how names
// compare without regard to case. Bytes above 127 are text (UTF-8 paths, code
// page 949 names): never blanks, and compared as they are.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelmora::platform {

// A blank is every byte from 1 to 32: spaces, tabs, line ends and the other
// control bytes.
inline bool IsBlankByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 1 && b <= 32;
}

// The text without its leading and trailing blanks.
inline std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlankByte(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlankByte(text.back()))
        text.remove_suffix(1);
    return text;
}

// Equal but for the case of the letters A-Z.
inline bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace kelmora::platform
