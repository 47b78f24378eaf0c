// The project's one reader and writer of dotted IPv4 texts. Addresses are
// 32-bit host-order values, first number in the most significant byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora::platform {

// What a person types: exactly "a.b.c.d", four decimal numbers of one to three
// digits, each 0 to 255, nothing before or after.
std::optional<uint32_t> ParseIpv4Text(std::string_view text);

// How the lenient reading separates the numbers: any run of dots and blanks
// (the device commands: dots become blanks, then "%d %d %d %d"), or one dot
// with optional blanks after it (the list's address cells: "%d.%d.%d.%d").
enum class Ipv4Separators { kDotsAndBlanks, kOneDot };

// The lenient reading of the device commands, the list's address cells and
// the local network dialog: four decimal numbers (optional sign, blanks
// before each), each cut to its low 8 bits (so "300.1.2.3" gives 0x2C010203);
// text after the fourth number is ignored. Fewer than four numbers does not
// parse.
std::optional<uint32_t> ParseIpv4Lenient(
    std::string_view text, Ipv4Separators separators = Ipv4Separators::kDotsAndBlanks);

// "a.b.c.d": the four numbers in decimal without leading zeros.
std::string Ipv4Text(uint32_t address);

}  // namespace kelmora::platform
