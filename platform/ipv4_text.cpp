#include "platform/ipv4_text.h"

namespace kelmora::platform {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<uint32_t> ParseIpv4Text(std::string_view text) {
    uint32_t value = 0;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.')
                return std::nullopt;
            ++i;
        }
        size_t digits = 0;
        uint32_t number = 0;
        // Taking at most four digits is enough to reject 0001 below and keeps long input from
        // overflowing. Leading zeros stay decimal, so 010 is 10.
        while (i < text.size() && IsDigit(text[i]) && digits < 4) {
            number = number * 10 + uint32_t(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || number > 255)
            return std::nullopt;
        value = (value << 8) | number;
    }
    if (i != text.size())
        return std::nullopt;
    return value;
}

std::optional<uint32_t> ParseIpv4Lenient(std::string_view text, Ipv4Separators separators) {
    uint32_t value = 0;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (separators == Ipv4Separators::kOneDot) {
            if (part > 0 && (i >= text.size() || text[i++] != '.'))
                return std::nullopt;
            while (i < text.size() && IsBlank(text[i]))
                ++i;
        } else {
            // Any run of dots and blanks separates, even an empty one before a sign: "1..2 3+4"
            // gives 1.2.3.4.
            while (i < text.size() && (text[i] == '.' || IsBlank(text[i])))
                ++i;
        }
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            negative = text[i++] == '-';
        if (i >= text.size() || !IsDigit(text[i]))
            return std::nullopt;
        // Only the low 8 bits count, so the number is read modulo 256 and
        // any length of digits stays defined.
        uint32_t low = 0;
        // For 300 this goes 3, 30, then 300 & 0xFF = 44.
        while (i < text.size() && IsDigit(text[i]))
            low = (low * 10 + uint32_t(text[i++] - '0')) & 0xFF;
        // So -1 becomes 255, and the mask turns the 256 from -0 back into 0.
        if (negative)
            low = (256 - low) & 0xFF;
        value = (value << 8) | low;
    }
    return value;
}

std::string Ipv4Text(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

}  // namespace kelmora::platform
