// The order of the checks and the reading of the image, on sources that fail on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "image_builder.h"
#include "image_check.h"

using namespace kelmora::fwinspect;
using namespace kelmora::fwinspect::testing;

namespace {

// An image in memory whose length and reads can be made to misbehave. The
// trailer read is the one at length - 37; every other read is the body read.
class FakeSource : public ImageSource {
  public:
    explicit FakeSource(Bytes bytes) : bytes(std::move(bytes)), length(this->bytes.size()) {}
    int64_t Length() override { return length; }
    size_t ReadAt(uint64_t offset, void* buffer, size_t size) override {
        bool trailer = offset == uint64_t(length) - 37;
        if (!trailer)
            bodyReadSize = size;
        if (trailer && trailerFails)
            return 0;
        if (trailer && !trailerBytes.empty()) {
            std::memcpy(buffer, trailerBytes.data(), 37);
            return 37;
        }
        size_t limit = trailer ? bytes.size() : std::min(bytes.size(), bodyReadable);
        if (offset >= limit)
            return 0;
        size_t n = std::min<uint64_t>(size, limit - offset);
        std::memcpy(buffer, bytes.data() + offset, n);
        return n;
    }

    Bytes bytes;
    int64_t length;
    bool trailerFails = false;
    Bytes trailerBytes;  // when set, the trailer read returns these
    size_t bodyReadable = SIZE_MAX;
    size_t bodyReadSize = 0;
};

TEST(InspectImage, FailuresLeaveTheOutputsAlone) {
    Bytes good = PlainImage(176, {{64, Tag("@(#)Version: N v1.2.3.4 s")}});
    Bytes badMagic = good;
    badMagic[badMagic.size() - 37 + 5] ^= 1;
    struct Case {
        const char* what;
        Bytes bytes;
        int64_t length;  // -2: the length of bytes
        bool trailerFails;
        int32_t result;
    } cases[] = {
        {"one byte short of 1 MiB", Bytes(0xFFFFF, 0), -2, false, kTooShort},
        {"length unknown", good, -1, false, kOtherFailure},
        {"trailer read fails", good, -2, true, kTrailerUnread},
        {"bad magic", badMagic, -2, false, kBadMagic},
    };
    for (const Case& c : cases) {
        FakeSource source(c.bytes);
        if (c.length != -2)
            source.length = c.length;
        source.trailerFails = c.trailerFails;
        NameText name;
        std::memset(name, 'x', sizeof name);
        VersionRecord record{.version = 7, .suffix = "keep"};
        EXPECT_EQ(InspectImage(source, name, record), c.result) << c.what;
        EXPECT_EQ(name[0], 'x') << c.what;
        EXPECT_EQ(record.version, 7u) << c.what;
        EXPECT_STREQ(record.suffix, "keep") << c.what;
    }
}

TEST(InspectImage, ScansOnlyWhatCouldBeRead) {
    // The body read fails at 0x80000. A tag cut by that point must not be
    // completed by the zeros behind it, even after a call that filled the
    // buffer with the whole image.
    const size_t failAt = 0x80000;
    Bytes image = PlainImage(177, {{0x1000, Tag("@(#)Version: EARLY v1.2.3.4")},
                                   {failAt - 10, Tag("@(#)Version: CUT v5.6.7.8")}});
    for (size_t readable : {SIZE_MAX, failAt}) {
        FakeSource source(image);
        source.bodyReadable = readable;
        NameText name{};
        VersionRecord record{};
        EXPECT_EQ(InspectImage(source, name, record), 177);
        EXPECT_STREQ(name, readable == failAt ? "EARLY" : "CUT");
    }
}

TEST(InspectImage, LargerThanTheBufferIsReadInPart) {
    // A 40 MiB source: the trailer comes from its end, the body read stops at
    // 32 MiB, and a tag in the first 32 MiB is found.
    FakeSource source(PlainImage(176, {{0x100, Tag("@(#)Version: BIG v1.0.0.1")}}));
    source.length = 40 << 20;
    source.trailerBytes = Trailer(177);
    NameText name{};
    VersionRecord record{};
    EXPECT_EQ(InspectImage(source, name, record), 177);
    EXPECT_EQ(source.bodyReadSize, kImageBufferSize);
    EXPECT_STREQ(name, "BIG");
    EXPECT_EQ(record.version, 0x01000001u);
}

}  // namespace
