// The shared library's exported function on image files written here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "image_builder.h"
#include "managed_qorvelCPUtypeCheck.h"

using namespace kelmora::fwinspect::testing;

namespace {

// What one call returned and wrote; the tables below also use it for the expected values.
struct Outcome {
    int32_t result;
    std::u16string name;
    uint32_t version;
    std::u16string suffix;
};

// Widens char by char, which is right for ASCII only; the test with other file names writes those
// as u"" literals instead.
std::u16string Utf16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// The buffers start zeroed, so a call that fails without writing yields empty texts and version 0,
// as the failing rows below expect. Each text is taken up to its first zero. Without a suffix the
// call gets a null pointer and the returned suffix is empty.
Outcome Inspect(const char16_t* path, bool withSuffix = true) {
    char16_t name[MANAGED_QORVEL_FW_NAME_UNITS] = {};
    char16_t suffix[MANAGED_QORVEL_SUB_VER_UNITS] = {};
    uint32_t version = 0;
    int32_t r = managed_qorvelCPUtypeCheck_test(path, name, sizeof name / 2, &version,
                                                withSuffix ? suffix : nullptr);
    return {r, name, version, suffix};
}

Outcome Inspect(const std::string& path) {
    return Inspect(Utf16(path).c_str());
}

const Bytes kPlainTag = Tag("@(#)Version: ABC v2.0.1.7 rc3 x");
const Bytes kBuildTag = Tag("@(#)Version: XY build 3.1.0.12 beta2 by ops (standalone)");

TEST(Library, ImagesOfEachKind) {
    TempDir dir;
    Bytes plain = PlainImage(176, {{0x400, kPlainTag}});
    Bytes asOtherType = plain;
    asOtherType[asOtherType.size() - 37 + 30] = 178;  // same bytes, now read as gzip
    Bytes badMagic = plain;
    // Offset 8 of the trailer holds the magic's top byte; 0xAD becomes 0x2D, a change of the
    // highest bit alone.
    badMagic[badMagic.size() - 37 + 8] = 0x2D;
    // The body's tag is visible only after decompression, so the expected texts prove that the
    // gzip stream was read.
    Bytes compressed = CompressedImage(178, ZeroBody(0x20000, {{0x100, kBuildTag}}));
    struct Case {
        const char* file;
        Bytes bytes;
        Outcome want;
    } cases[] = {
        {"plain", plain, {176, u"ABC", 0x02000107, u"rc3"}},
        {"plain177", PlainImage(177, {{0x400, kPlainTag}}), {177, u"ABC", 0x02000107, u"rc3"}},
        {"not_gzip", asOtherType, {178, u"", 0, u""}},
        {"compressed", compressed, {178, u"XY build 3 1 0 12 beta2 by ops", 0x0301000C, u"beta2"}},
        {"cpu0",
         CompressedImage(0, ZeroBody(0x200, {{0x100, kBuildTag}})),
         {0, u"XY build 3 1 0 12 beta2 by ops", 0x0301000C, u"beta2"}},
        {"no_tag", PlainImage(176, {}), {176, u"", 0, u""}},
        {"bad_magic", badMagic, {-3, u"", 0, u""}},
        {"short", Bytes(0xFFFFF, 0), {-5, u"", 0, u""}},
        {"short_with_trailer", PlainImage(176, {{0, kPlainTag}}, 0xFFFFF), {-5, u"", 0, u""}},
    };
    for (const Case& c : cases) {
        Outcome o = Inspect(dir.Write(c.file, c.bytes).string());
        EXPECT_EQ(o.result, c.want.result) << c.file;
        EXPECT_EQ(o.name, c.want.name) << c.file;
        EXPECT_EQ(o.version, c.want.version) << c.file;
        EXPECT_EQ(o.suffix, c.want.suffix) << c.file;
    }
}

TEST(Library, PathsThatNameNoImage) {
    TempDir dir;
    std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // U+D800 is the first half of a surrogate pair, and here the string ends without the second
    // half.
    std::u16string unpaired = Utf16(dir.path().string() + "/x") + u'\xD800';
    struct Case {
        const char* what;
        bool null;
        std::u16string path;
    } cases[] = {
        {"null", true, u""},
        {"empty", false, u""},
        {"missing", false, u"/nonexistent/fwinspect/image.bin"},
        {"directory", false, Utf16(dir.path().string())},
        {"fifo", false, Utf16(fifo)},  // must not wait for a writer
        {"unpaired surrogate", false, unpaired},
    };
    for (const Case& c : cases) {
        // The marks '!' and 99 show that a failed open leaves all three outputs as the caller set
        // them.
        char16_t name[MANAGED_QORVEL_FW_NAME_UNITS] = {u'!'};
        char16_t suffix[MANAGED_QORVEL_SUB_VER_UNITS] = {u'!'};
        uint32_t version = 99;
        EXPECT_EQ(managed_qorvelCPUtypeCheck_test(c.null ? nullptr : c.path.c_str(), name, 63,
                                                  &version, suffix),
                  MANAGED_QORVEL_OPEN_FAILED)
            << c.what;
        EXPECT_EQ(name[0], u'!') << c.what;
        EXPECT_EQ(suffix[0], u'!') << c.what;
        EXPECT_EQ(version, 99u) << c.what;
    }
}

TEST(Library, FileNamesBeyondAscii) {
    TempDir dir;
    Bytes image = PlainImage(176, {{0x400, kPlainTag}});
    // UTF-8 on disk, UTF-16 in the call; a byte that is not UTF-8 travels as
    // an unpaired surrogate U+DC80..U+DCFF.
    dir.Write("fïrmwäre-€-𝄞.bin", image);
    // The byte 0xFF occurs nowhere in valid UTF-8, so this name cannot be decoded as ordinary
    // text.
    dir.Write("raw\xFF.bin", image);
    std::u16string base = Utf16(dir.path().string() + "/");
    // The last character before ".bin" lies beyond U+FFFF: a surrogate pair in the call, four
    // bytes on disk.
    EXPECT_EQ(Inspect((base + u"fïrmwäre-€-𝄞.bin").c_str()).result, 176);
    // 0xDC00 + 0xFF stands for the raw byte 0xFF.
    EXPECT_EQ(Inspect((base + u"raw\xDCFF.bin").c_str()).result, 176);
    // U+00FF is a real character, C3 BF in UTF-8, and so names a different file, which does not
    // exist.
    EXPECT_EQ(Inspect((base + u"raw\x00FF.bin").c_str()).result, MANAGED_QORVEL_OPEN_FAILED);
}

TEST(Library, WritesOnlyTheTextsAndTheirZeros) {
    TempDir dir;
    std::string path = dir.Write("img", PlainImage(176, {{0x400, kPlainTag}})).string();
    std::u16string wide = Utf16(path);
    // The same texts are expected for each size: 0 and 1 are too small for "ABC", and 100000 is
    // far more than the 80 units of the array.
    for (uint32_t size : {0u, 1u, 63u, 100000u}) {
        char16_t name[80];
        char16_t suffix[40];
        std::fill(std::begin(name), std::end(name), u'#');
        std::fill(std::begin(suffix), std::end(suffix), u'#');
        uint32_t version = 0;
        ASSERT_EQ(managed_qorvelCPUtypeCheck_test(wide.c_str(), name, size, &version, suffix), 176);
        // The explicit length of 5 carries the comparison past the zero: the '#' after it must
        // survive, which shows that the call did not pad the rest of the buffer.
        EXPECT_EQ(std::u16string(name, 5), std::u16string(u"ABC\0#", 5)) << size;
        EXPECT_EQ(std::u16string(suffix, 5), std::u16string(u"rc3\0#", 5)) << size;
    }
    EXPECT_EQ(Inspect(wide.c_str(), /*withSuffix=*/false).name, u"ABC");
}

TEST(Library, LargerThan32MiBIsReadInPart) {
    TempDir dir;
    std::string path = (dir.path() / "big").string();
    // 33 MiB, so 1 MiB lies behind the part that is scanned.
    const off_t size = (32 << 20) + (1 << 20);
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // ASSERT_EQ returns from this lambda only; after a failed write the test is marked as
        // failed but goes on.
        auto put = [&](off_t at, const Bytes& b) {
            ASSERT_EQ(pwrite(fd, b.data(), b.size(), at), ssize_t(b.size()));
        };
        ASSERT_EQ(ftruncate(fd, size), 0);  // sparse: cheap to write
        put(0x1000, Tag("@(#)Version: FIRST v1.1.1.1 in"));
        // Starts 20 bytes before the mark, so the tag's beginning is inside the scanned part and
        // its closing zero is outside.
        put((32 << 20) - 20, Tag("@(#)Version: CUT v2.2.2.2 at-the-end"));
        put((32 << 20) + 0x1000, Tag("@(#)Version: LAST v3.3.3.3 beyond"));
        // The trailer belongs at the true end of the file, so the call has to read there as well
        // as in the first 32 MiB.
        put(size - 37, Trailer(176));
        close(fd);
    }
    // the tag cut by the 32 MiB mark and the one behind it are not seen
    Outcome o = Inspect(path);
    EXPECT_EQ(o.result, 176);
    EXPECT_EQ(o.name, u"FIRST");
    EXPECT_EQ(o.version, 0x01010101u);
}

TEST(Library, ConcurrentCallsEachGetTheirOwnAnswer) {
    TempDir dir;
    struct Image {
        std::u16string path;
        Outcome want;
    };
    std::vector<Image> images;
    // Each image has its own name, version and suffix, so an answer mixed up between threads
    // cannot pass for the right one. The compressed bodies are 0x90000 bytes with the tag at
    // 0x85000, past the first 512 KiB (0x80000), so the tag lies in the second output piece of the
    // decompression.
    for (int i = 0; i < 4; ++i) {
        std::string n = std::to_string(i);
        Bytes plain = PlainImage(
            176, {{0x400 + 999u * i, Tag("@(#)Version: P" + n + " v1.0.0." + n + " s" + n)}});
        Bytes gz = CompressedImage(
            uint8_t(10 + i),
            ZeroBody(0x90000, {{0x85000, Tag("@(#)Version: C" + n + " build 2.0.0." + n + " s" + n +
                                             " by x (standalone)")}}));
        images.push_back({Utf16(dir.Write("p" + n, plain).string()),
                          {176, u"P" + Utf16(n), 0x01000000u + i, u"s" + Utf16(n)}});
        images.push_back(
            {Utf16(dir.Write("c" + n, gz).string()),
             {10 + i, u"C" + Utf16(n) + u" build 2 0 0 " + Utf16(n) + u" s" + Utf16(n) + u" by x",
              0x02000000u + i, u"s" + Utf16(n)}});
    }
    // Threads only count mismatches; the single check follows after they have all ended.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 12; ++k) {
                // The threads start at images 0, 3, 6 and 1 of the eight, so different images are
                // inspected at the same time; twelve calls take each thread through all eight and
                // four of them again.
                const Image& img = images[(t * 3 + k) % images.size()];
                Outcome o = Inspect(img.path.c_str());
                if (o.result != img.want.result || o.name != img.want.name ||
                    o.version != img.want.version || o.suffix != img.want.suffix)
                    ++wrong;
            }
        });
    }
    // The threads use images and wrong by reference and read files in dir, so they must end before
    // any of these goes away.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
