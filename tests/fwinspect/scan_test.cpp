// The tag scan and the two version-text grammars, on byte spans and texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image_builder.h"
#include "plain_scan.h"
#include "tag_scan.h"

using namespace kelmora::fwinspect;
using namespace kelmora::fwinspect::testing;

namespace {

std::string Scan(const std::string& span, bool* found = nullptr) {
    VersionText v{};
    ScanTags(reinterpret_cast<const uint8_t*>(span.data()), span.size(), v);
    if (found)
        *found = v.found;
    return v.found ? v.text : "<none>";
}

using namespace std::string_literals;

// The s suffix on the literals keeps the zeros inside them; a plain literal would end at the first
// one. A tag counts only if its zero lies within the span and at least one character follows
// "@(#)Version: ". Later usable tags replace earlier ones, unusable ones do not, and 70 letters
// are cut to 63.
TEST(TagScan, FindsTheLastUsableVersionTagOfTheSpan) {
    struct Case {
        std::string span;
        std::string version;
    } cases[] = {
        {"xx@(#)Version: A v1.2.3.4\0yy"s, "A v1.2.3.4"},
        {"@(#)Version: first\0..@(#)Version: second\0"s, "second"},
        {"@(#)Version: kept\0@(#)Date   : 2026-12-14\0"s, "kept"},
        {"@(#)Version: kept\0@(#)Version: \0"s, "kept"},  // 13 characters: skipped
        {"@(#)Version: x\0"s, "x"},                       // 14 characters: counts
        {"@(#)version: lower\0@@(#)Version: after-at\0"s, "after-at"},
        {"@(#)Other tag @(#)Version: inside\0"s, "<none>"},  // one tag up to the zero
        {"@(#)Version: kept\0@(#)Version: no zero"s, "kept"},
        {"@(#)Version: no zero at all"s, "<none>"},
        {"text @(#"s, "<none>"},  // a start cut by the end of the span
        {"@(#)Version:\0"s, "<none>"},
        {"@(#)Version: " + std::string(70, 'L') + "\0"s, std::string(63, 'L')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Scan(c.span), c.version) << c.span;
}

TEST(TagScan, FindsATagAtEveryOffsetAmongDecoys) {
    // '@' and "@(" decoys all around, the tag at each offset of a few 16-byte blocks
    for (size_t at = 0; at < 40; ++at) {
        // For at = 5 the decoys are "@(@@(", so the real mark follows directly on half-finished
        // ones.
        std::string span(at, '@');
        for (size_t i = 1; i < at; i += 3)
            span[i] = '(';
        span += "@(#)Version: v" + std::to_string(at) + '\0' + "@(@(#@(";
        EXPECT_EQ(Scan(span), "v" + std::to_string(at)) << at;
        // Without its last '(' the span ends in '@', and the added "@(#" makes that a lone '@'
        // followed by a mark that lacks its ')'.
        span.pop_back();  // a cut start at the end of the span changes nothing
        EXPECT_EQ(Scan(span + "@(#"), "v" + std::to_string(at)) << at;
    }
}

// One VersionText is carried through both calls, so a caller can scan an image piece by piece and
// still hold the last tag found.
TEST(TagScan, KeepsEarlierSpansTextWhenTheNextHasNone) {
    VersionText v{};
    std::string a = "@(#)Version: from a\0"s, b = "nothing here";
    ScanTags(reinterpret_cast<const uint8_t*>(a.data()), a.size(), v);
    ScanTags(reinterpret_cast<const uint8_t*>(b.data()), b.size(), v);
    EXPECT_TRUE(v.found);
    EXPECT_STREQ(v.text, "from a");
}

// A text and what parsing it should give. The name is expected even where ok is false: "ABC
// v1.2.3" fails for want of a fourth number but still yields "ABC".
struct TextCase {
    std::string text;
    bool ok;
    std::string name;
    uint32_t version;
    std::string suffix;
};

// Outputs are compared after a failed parse too, since the name is set in that case. The parser is
// a parameter, so any grammar with this signature can be checked.
void ExpectParsed(bool (*parse)(const char*, NameText&, VersionRecord&), const TextCase& c) {
    NameText name{};
    VersionRecord record{};
    bool ok = parse(c.text.c_str(), name, record);
    EXPECT_EQ(ok, c.ok) << c.text;
    EXPECT_STREQ(name, c.name.c_str()) << c.text;
    EXPECT_EQ(record.version, c.version) << std::hex << c.text;
    EXPECT_STREQ(record.suffix, c.suffix.c_str()) << c.text;
}

TEST(PlainVersionText, Parses) {
    const TextCase cases[] = {
        {"ABC v2.0.1.7 rc3 x", true, "ABC", 0x02000107, "rc3"},
        {"ABC 2.0.1.7", true, "ABC", 0x02000107, ""},
        {"ABC v2.0.1.7rc3", true, "ABC", 0x02000107, "rc3"},  // the number ends at 'r'
        {"ABC v1.2.3", false, "ABC", 0, ""},
        {"ABC v1.2.3 rc1", false, "ABC", 0, ""},
        {"ABCv1.2.3.4", false, "ABCv1.2.3.4", 0, ""},  // no blank: the whole text is the name
        {"", false, "", 0, ""},
        {"ABC  v1.2.3.4", false, "ABC", 0, ""},  // only a leading 'v' counts as a blank
        {"ABC v1.300.0.0", true, "ABC", 0x012C0000 | (300u << 16), ""},  // spills
        {"ABC v1.2.3.4096", true, "ABC", 0x01020300 | 4096, ""},
        {"ABC v1.99999999999999999999.0.0", true, "ABC", 0x01000000 | (0x7FFFFFFFu << 16), ""},
        {"ABC v-1.0.0.0", true, "ABC", 0xFF000000, ""},
        {"ABC v1.2.3.4 " + std::string(40, 's'), true, "ABC", 0x01020304, std::string(30, 's')},
        // cut to 62 characters before parsing: the suffix loses its last letters
        {std::string(50, 'N') + " v1.2.3.4 abcdef", true, std::string(50, 'N'), 0x01020304, "ab"},
        {"N\tv1.2.3.4", false, "N\tv1.2.3.4", 0, ""},
        {"N v1.2.3.4\tTAB", true, "N", 0x01020304, "TAB"},
    };
    for (const TextCase& c : cases)
        ExpectParsed(ParsePlainVersionText, c);
}

TEST(PlainImage, ReportsTheLastTagOfTheWholeImage) {
    // The tag without a version between the two must not disturb the result, and the later version
    // tag wins over the earlier one.
    Bytes image = PlainImage(176, {{100, Tag("@(#)Version: OLD v1.0.0.0 a")},
                                   {0x80000, Tag("@(#)Date   : today")},
                                   {0xF0000, Tag("@(#)Version: NEW v3.4.5.6 b")}});
    // Left uninitialised on purpose of the check: the scan has to fill both outputs itself.
    NameText name;
    VersionRecord record;
    EXPECT_TRUE(ScanPlainImage(image.data(), image.size(), name, record));
    EXPECT_STREQ(name, "NEW");
    EXPECT_EQ(record.version, 0x03040506u);
    EXPECT_STREQ(record.suffix, "b");
}

TEST(PlainImage, ClearsTheOutputsWhenNothingIsFound) {
    // The tag has nothing after its blank, so it does not count and the image is treated as having
    // none.
    Bytes image = PlainImage(176, {{10, Tag("@(#)Version: ")}});
    NameText name;
    // Filled with junk so that the clearing shows. A scan that finds nothing empties its outputs,
    // unlike a call that fails before scanning, which leaves them alone.
    std::memset(name, 'x', sizeof name);
    VersionRecord record;
    std::memset(&record, 0x55, sizeof record);
    EXPECT_FALSE(ScanPlainImage(image.data(), image.size(), name, record));
    EXPECT_STREQ(name, "");
    EXPECT_EQ(record.version, 0u);
    EXPECT_STREQ(record.suffix, "");
}

}  // namespace
