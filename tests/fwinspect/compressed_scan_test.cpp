// The compressed scan: gzip bodies built here, tags placed around the 512 KiB
// output boundaries the scan works in.
#include "compressed_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image_builder.h"

using namespace kelmora::fwinspect;
using namespace kelmora::fwinspect::testing;

namespace {

// Builds gzip streams with version tags at chosen offsets and checks which name, version and
// suffix the scan takes from them. ScanBody is the common way into the scan, while the text parser
// is also tested alone. Bodies of zeros shrink to almost nothing, so a short input yields several
// output spans; bodies of noise do not shrink, which makes the input long and lets a cut in the
// stream land at a predictable place in the data.
struct Result {
    bool ok;
    std::string name;
    uint32_t version;
    std::string suffix;
};

// Both outputs start out filled with garbage, so a failed scan has to clear them itself. If it did
// not, the version would read 0x55555555 rather than 0.
Result ScanBody(const Bytes& body) {
    NameText name;
    std::memset(name, 'x', sizeof name);
    VersionRecord record;
    std::memset(&record, 0x55, sizeof record);
    bool ok = ScanCompressedImage(body.data(), body.size(), name, record);
    return {ok, name, record.version, record.suffix};
}

Bytes VersionTag(const std::string& text) {
    return Tag("@(#)Version: " + text);
}

TEST(BuildVersionText, Parses) {
    struct Case {
        std::string text;
        bool ok;
        std::string name;
        uint32_t version;
        std::string suffix;
    } cases[] = {
        {"XY build 3.1.0.12 beta2 by ops (standalone)", true, "XY build 3 1 0 12 beta2 by ops",
         0x0301000C, "beta2"},
        {"XY build 3.1.0.12 by ops (standalone)", true, "XY build 3 1 0 12 by ops", 0x0301000C, ""},
        {"XY build 3.1.0.12 beta (standalone)", true, "XY build 3 1 0 12 beta", 0x0301000C, "beta"},
        {"XY build 3.1.0.12 bypass (standalone)", true, "XY build 3 1 0 12 bypass", 0x0301000C, ""},
        // without " (standalone)" the name is empty but the version stays
        {"XY build 3.1.0.12 beta2 by ops", false, "", 0x0301000C, "beta2"},
        {"XY 3.1.0.12 beta2 (standalone)", false, "", 0, ""},
        {"XY build 3.1.0 by ops (standalone)", false, "", 0, ""},
        // only the dots behind "build " become blanks
        {"v1.2 build 3.1.0.12 by x (standalone)", true, "v1.2 build 3 1 0 12 by x", 0x0301000C, ""},
        {"XY build 1.256.0.0 by x (standalone)", true, "XY build 1 256 0 0 by x",
         0x01000000 | (256u << 16), ""},
    };
    // The version takes 8 bits per part without a range check: in the last row 256 shifted by 16
    // falls on the bit already set by the leading 1, so the result is 0x01000000. The suffix is
    // the word after the number unless it begins with "by", which is why "bypass" gives none.
    for (const Case& c : cases) {
        NameText name{};
        VersionRecord record{};
        EXPECT_EQ(ParseBuildVersionText(c.text.c_str(), name, record), c.ok) << c.text;
        EXPECT_STREQ(name, c.name.c_str()) << c.text;
        EXPECT_EQ(record.version, c.version) << c.text;
        EXPECT_STREQ(record.suffix, c.suffix.c_str()) << c.text;
    }
}

TEST(CompressedScan, ReadsTheTagAndIgnoresBytesBehindTheStream) {
    Bytes body =
        Gzip(ZeroBody(4096, {{100, VersionTag("XY build 3.1.0.12 beta2 by ops (standalone)")}}));
    // The size passed to the scan includes these bytes, so it has to stop where the gzip stream
    // ends and still report success.
    Bytes junk = Trailer(178);
    body.insert(body.end(), junk.begin(), junk.end());
    Result r = ScanBody(body);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.name, "XY build 3 1 0 12 beta2 by ops");
    EXPECT_EQ(r.version, 0x0301000Cu);
    EXPECT_EQ(r.suffix, "beta2");
}

TEST(CompressedScan, FirstSpanWithAVersionWins) {
    // A and B lie in the first span and C in the second. Within a span the later tag replaces the
    // earlier one, so B is expected, and the scan ends before it reaches C.
    Bytes body = ZeroBody(3 * kPieceSize,
                          {
                              {1000, VersionTag("A build 1.0.0.1 by a (standalone)")},
                              {2000, VersionTag("B build 1.0.0.2 by b (standalone)")},
                              {kPieceSize + 1000, VersionTag("C build 1.0.0.3 by c (standalone)")},
                          });
    Result r = ScanBody(Gzip(body));
    EXPECT_EQ(r.name, "B build 1 0 0 2 by b");
    EXPECT_EQ(r.version, 0x01000002u);
}

TEST(CompressedScan, TagsAcrossAnOutputBoundary) {
    const std::string text = "CUT build 2.0.0.1 rc by x (standalone)";
    // The size counts the tag's closing zero byte. Starting at kPieceSize - size + 1 therefore
    // puts just that byte into the next span.
    const size_t size = Tag("@(#)Version: " + text).size();
    Bytes late = VersionTag("LATE build 9.0.0.9 by x (standalone)");
    struct Case {
        const char* what;
        size_t start;    // offset of the tag's '@'
        size_t padding;  // blanks behind the text, to make the tag longer
        std::string name;
    } cases[] = {
        {"begins in the last 256 bytes", kPieceSize - 20, 0, "CUT build 2 0 0 1 rc by x"},
        {"only its zero byte behind the boundary", kPieceSize - size + 1, 0,
         "CUT build 2 0 0 1 rc by x"},
        {"ends right at the boundary", kPieceSize - size, 0, "CUT build 2 0 0 1 rc by x"},
        // cut in both spans: lost, and the scan goes on to the next tag
        {"begins before the last 256 bytes", kPieceSize - 300, 320, "LATE build 9 0 0 9 by x"},
    };
    // Starting 20 bytes before the boundary cuts the tag in the middle of "build". In the last
    // case the blanks stretch the tag past 300 bytes so that it still crosses the boundary;
    // without them it would end well before it. The late tag is in every body, so the first three
    // cases also show that the scan stops at the first version.
    for (const Case& c : cases) {
        Bytes tag = VersionTag(text + std::string(c.padding, ' '));
        Bytes body = ZeroBody(3 * kPieceSize, {{c.start, tag}, {2 * kPieceSize + 50, late}});
        EXPECT_EQ(ScanBody(Gzip(body)).name, c.name) << c.what;
    }
}

TEST(CompressedScan, BadAndCutStreams) {
    Bytes tagged = NoiseBytes(300000);
    Bytes tag = VersionTag("T build 1.2.3.4 by t (standalone)");
    std::memcpy(tagged.data() + 100, tag.data(), tag.size());
    Bytes lateTagged = NoiseBytes(300000);
    // Noise keeps its length when compressed, so half the stream holds about half the data: the
    // tag at 100 survives the cut and the one at 299000 does not.
    std::memcpy(lateTagged.data() + 299000, tag.data(), tag.size());
    auto half = [](Bytes b) {
        b.resize(b.size() / 2);
        return b;
    };
    Bytes corrupt = Gzip(tagged);
    corrupt[3] = 0xE0;  // reserved gzip flag bits

    struct Case {
        const char* what;
        Bytes body;
        bool ok;
        std::string name;
    } cases[] = {
        {"plain bytes, not gzip", tagged, false, ""},
        {"bad gzip header", corrupt, false, ""},
        {"empty body", {}, false, ""},
        {"cut stream, tag before the cut", half(Gzip(tagged)), true, "T build 1 2 3 4 by t"},
        {"cut stream, tag behind the cut", half(Gzip(lateTagged)), false, ""},
    };
    for (const Case& c : cases) {
        Result r = ScanBody(c.body);
        EXPECT_EQ(r.ok, c.ok) << c.what;
        EXPECT_EQ(r.name, c.name) << c.what;
        // All refused bodies must give version 0, even the uncompressed one, where the tag stands
        // in plain sight.
        EXPECT_EQ(r.version, c.ok ? 0x01020304u : 0u) << c.what;
        EXPECT_EQ(r.suffix, "") << c.what;
    }
}

TEST(CompressedScan, FindsATagAtTheEndOfAStreamFedInManyPieces) {
    // Incompressible data: the stream is larger than one input piece, so
    // outputs end wherever a piece runs out.
    Bytes body = NoiseBytes(5 * kPieceSize / 2);
    Bytes tag = VersionTag("END build 4.3.2.1 final by x (standalone)");
    // Puts the tag 10 bytes before the end, in the last, half-filled span, which must be searched
    // as well.
    std::memcpy(body.data() + body.size() - tag.size() - 10, tag.data(), tag.size());
    Bytes gz = Gzip(body, 1);
    // Guards the premise of the test: a stream this long needs at least three input pieces.
    ASSERT_GT(gz.size(), 2 * kPieceSize);
    Result r = ScanBody(gz);
    EXPECT_EQ(r.name, "END build 4 3 2 1 final by x");
    EXPECT_EQ(r.suffix, "final");
}

}  // namespace
