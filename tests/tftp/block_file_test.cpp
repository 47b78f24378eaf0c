/*
 * Checks file access in blocks, with and without line-end conversion, and the choice of usable
 * addresses from a list of network interfaces. The block tests pass a temporary file through the
 * reader or writer and compare bytes, while the address test works on a list built by hand.
 */
#include "tftp/block_file.h"

#include <gtest/gtest.h>

#include "test_util.h"
#include "tftp/interface_detection.h"

namespace kelmora::tftp {
namespace {

using namespace test;

// Reads as a TFTP transfer does: the first short block is the last. The reader therefore has to
// fill each block even where dropped CRs shrink the data. A file that ends on a block boundary
// takes one more read, which returns 0.
std::string ReadAll(const std::string& path, bool text, size_t block) {
    BlockReader r;
    EXPECT_TRUE(r.Open(path, text));
    std::string out, buf(block, '\0');
    for (;;) {
        long n = r.Read(reinterpret_cast<uint8_t*>(buf.data()), block);
        EXPECT_GE(n, 0);
        out.append(buf.data(), static_cast<size_t>(n));
        if (static_cast<size_t>(n) < block)
            return out;
    }
}

TEST(BlockFile, TextModeReadsLikeTheWindowsRuntime) {
    TempDir dir;
    std::string f = (dir.path() / "t").string();
    struct Case {
        // In text mode CR is dropped only directly before LF, and 0x1A ends the text. That literal
        // is split because the \x escape would otherwise take d, e and f as further hex digits.
        std::string disk, wire;
    } cases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb\n\r", "a\rb\n\r"},
        {"abc\x1a"
         "def",
         "abc"},
        {"\r\r\n", "\r\n"},
        // A CR LF split by the read-ahead buffer (64 KiB) still joins.
        {std::string(65535, 'x') + "\r\ny", std::string(65535, 'x') + "\ny"},
    };
    for (const auto& c : cases) {
        WriteFile(f, c.disk);
        EXPECT_EQ(ReadAll(f, true, 512), c.wire);
        EXPECT_EQ(ReadAll(f, false, 512), c.disk);
    }
}

TEST(BlockFile, TextModeWritesCrLf) {
    TempDir dir;
    std::string f = (dir.path() / "w").string();
    BlockWriter w;
    ASSERT_TRUE(w.Create(f, true));
    std::string data = "a\nb\r\n";
    ASSERT_TRUE(w.Write(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    w.Close();
    // Each LF gains a CR whatever stands before it, so CR LF in the data becomes CR CR LF.
    EXPECT_EQ(ReadFile(f), "a\r\nb\r\r\n");
}

TEST(BlockFile, SizeThenRewindReadsFromTheStart) {
    TempDir dir;
    std::string f = (dir.path() / "s").string();
    WriteFile(f, "0123456789");
    BlockReader r;
    ASSERT_TRUE(r.Open(f, false));
    EXPECT_EQ(r.Size(), 10u);
    ASSERT_TRUE(r.Rewind());
    uint8_t buf[16];
    EXPECT_EQ(r.Read(buf, sizeof buf), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 10), "0123456789");
    EXPECT_FALSE(BlockReader().Open((dir.path() / "missing").string(), false));
}

TEST(InterfaceDetection, UpAndNotPointToPointWithoutDuplicates) {
    auto ip = [](const char* t) { return inet_addr(t); };
    std::vector<platform::Ipv4InterfaceAddress> list = {
        {"lo", ip("127.0.0.1"), 0, true, false, true},
        {"eth0", ip("192.168.1.10"), 0, true, false, false},
        {"eth1", ip("10.0.0.1"), 0, false, false, false},       // down
        {"ppp0", ip("10.64.0.1"), 0, true, true, false},        // point-to-point
        {"eth0:1", ip("192.168.1.10"), 0, true, false, false},  // duplicate
        {"eth2", 0, 0, true, false, false},
    };
    for (int i = 0; i < 10; ++i)
        list.push_back(
            {"v" + std::to_string(i), ip("172.16.0.1") + htonl(i), 0, true, false, false});
    auto got = EligibleAddresses(list);
    // lo and eth0 pass and four entries are left out. Of the ten added, only six fit, because the
    // result is capped at eight.
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got[0], ip("127.0.0.1"));
    EXPECT_EQ(got[1], ip("192.168.1.10"));
    EXPECT_EQ(got[2], ip("172.16.0.1"));
}

}  // namespace
}  // namespace kelmora::tftp
