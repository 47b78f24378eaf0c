#include "platform/ipv4_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

using kelmora::platform::ParseIpv4Lenient;
using kelmora::platform::ParseIpv4Text;

namespace {

struct Case {
    const char* text;
    std::optional<uint32_t> strict;
    std::optional<uint32_t> lenient;
};

// Where the strict column has a value, the lenient one has the same. Cutting to 8 bits works on
// the whole number: 300 is 0x12C and leaves 0x2C, 1234 is 0x4D2 and leaves 0xD2, -1 leaves 0xFF.
// Lenient reading still needs four numbers and ignores what follows the fourth.
const Case kCases[] = {
    {"192.168.1.10", 0xC0A8010A, 0xC0A8010A},
    {"0.0.0.0", 0, 0},
    {"255.255.255.255", 0xFFFFFFFF, 0xFFFFFFFF},
    {"010.001.000.009", 0x0A010009, 0x0A010009},  // leading zeros are decimal
    {"", std::nullopt, std::nullopt},
    {"10.0.1", std::nullopt, std::nullopt},
    {"abc", std::nullopt, std::nullopt},
    {"1.2.x.4", std::nullopt, std::nullopt},
    // Out of range: refused when typed, cut to 8 bits in the lenient reading.
    {"300.1.2.3", std::nullopt, 0x2C010203},
    {"256.0.0.1", std::nullopt, 0x00000001},
    {"-1.0.0.0", std::nullopt, 0xFF000000},
    // Far beyond any integer type: still defined, the low 8 bits of the number.
    {"99999999999999999999.0.0.1", std::nullopt, 0xFF000001},
    {"1.2.3.4.5", std::nullopt, 0x01020304},
    {" 10.0.0.1", std::nullopt, 0x0A000001},
    {"10.0.0.1 ", std::nullopt, 0x0A000001},
    {"1..2.3.4", std::nullopt, 0x01020304},
    {"1.2.3.4x", std::nullopt, 0x01020304},
    {"1.2.3.", std::nullopt, std::nullopt},
    {"1234.1.1.1", std::nullopt, 0xD2010101},
};

// What Ipv4Text writes, the strict reading reads back; no leading zeros.
TEST(Ipv4Text, WrittenTextReadsBack) {
    using kelmora::platform::Ipv4Text;
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "0.0.0.0"},
        {0xFFFFFFFF, "255.255.255.255"},
        {0x0A010009, "10.1.0.9"},
        {0xC0A8010A, "192.168.1.10"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(Ipv4Text(value), text);
        // An optional equals a plain number only when it holds one, so a refusal fails here too.
        EXPECT_EQ(ParseIpv4Text(Ipv4Text(value)), value) << text;
    }
}

TEST(Ipv4Text, StrictAndLenientReadings) {
    for (const Case& c : kCases) {
        // The quotes in the message make leading and trailing blanks visible.
        EXPECT_EQ(ParseIpv4Text(c.text), c.strict) << '"' << c.text << '"';
        EXPECT_EQ(ParseIpv4Lenient(c.text), c.lenient) << '"' << c.text << '"';
    }
}

TEST(Ipv4Text, OneDotBetweenNumbersInTheCellReading) {
    using kelmora::platform::Ipv4Separators;
    // With kOneDot, blanks and a sign before a number still pass: " 10. 0.+0.-1" reads as 10, 0, 0
    // and 0xFF. Numbers parted only by blanks are refused, but text after the fourth number is
    // still ignored.
    struct {
        const char* text;
        std::optional<uint32_t> value;
    } cases[] = {
        {" 10. 0.+0.-1", 0x0A0000FF}, {"300.1.2.3", 0x2C010203}, {"1.2.3.4junk", 0x01020304},
        {"1..2.3", std::nullopt},     {"1 2 3 4", std::nullopt}, {"1.2.3.", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseIpv4Lenient(c.text, Ipv4Separators::kOneDot), c.value) << c.text;
}

}  // namespace
