// What the running server creates and which folders it trusts: uploads are
// owner-only and appear only when whole (a failed upload leaves nothing, and
// an upload that replaces a file leaves the old one until it is complete); a
// served folder another user owns or can write is refused.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/private_files.h"
#include "test_util.h"

namespace kelmora::tftp {
namespace {

using namespace std::chrono_literals;
using namespace test;

namespace fs = std::filesystem;

unsigned ModeOf(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

enum class Ending { Whole, ClientError, ClientGone };

struct Upload {
    bool acked = false;      // the last block was acknowledged
    uint16_t errorCode = 0;  // an ERROR from the server
    std::string errorText;
};

// Uploads bytes in lock-step 512-byte blocks; stops after `blocks` blocks
// (error or silence) unless Whole. `during` runs after the first ACK.
Upload Put(uint16_t port, const std::string& name, const std::string& bytes, Ending ending,
           size_t blocks = 0, const std::function<void()>& during = nullptr) {
    RawClient c;
    c.SendTo(port, Request(kWrq, {name, "octet"}));
    Upload out;
    const size_t total = bytes.size() / 512 + 1;
    for (size_t block = 0;;) {
        auto d = c.Receive(10s);
        if (!d)
            return out;
        if (d->opcode() == kError) {
            out.errorCode = d->number();
            out.errorText = d->text();
            return out;
        }
        if (d->opcode() != kAck || d->number() != static_cast<uint16_t>(block))
            continue;
        if (block == total) {
            out.acked = true;
            return out;
        }
        if (block == 1 && during)
            during();
        if (ending != Ending::Whole && block == blocks) {
            if (ending == Ending::ClientError)
                c.Reply(ErrorPacketBytes("cancelled"));
            return out;
        }
        const size_t at = block * 512;
        c.Reply(U16(kData) + U16(static_cast<uint16_t>(block + 1)) +
                bytes.substr(std::min(at, bytes.size()), 512));
        ++block;
    }
}

bool WaitIdle(ServerHarness& h) {
    auto end = std::chrono::steady_clock::now() + 15s;
    while (h.server().BusyWorkers() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    return h.server().BusyWorkers() == 0;
}

TEST(TftpFiles, UploadIsOwnerOnlyAndAppearsOnlyWhole) {
    ServerHarness h("[LOGGING]\nAll\n[TFTP-OPTIONS]\nWrite=Y\nOverwrite=Y\ntimeout=1\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    const mode_t old = ::umask(0);
    std::string image(5000, 'i');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 7);
    WriteFile(h.files() / "kept.bin", "old");

    struct Case {
        const char* what;
        const char* name;
        Ending ending;
        bool appears;         // the name holds the new bytes afterwards
        const char* remains;  // else what the name holds ("" nothing)
    } cases[] = {
        {"whole upload", "new.bin", Ending::Whole, true, ""},
        {"client cancels", "cancelled.bin", Ending::ClientError, false, ""},
        {"client goes silent", "silent.bin", Ending::ClientGone, false, ""},
        {"replacing, client cancels", "kept.bin", Ending::ClientError, false, "old"},
        {"replacing, whole", "kept.bin", Ending::Whole, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool visibleDuring = true;
        bool hiddenSeen = false;
        Upload u = Put(h.port(), c.name, image, c.ending, 4, [&] {
            // While it is written the name holds nothing new, and no hidden
            // name in the folder is served.
            visibleDuring = fs::exists(h.files() / c.name) && ReadFile(h.files() / c.name) != "old";
            for (const auto& n : Names(h.files()))
                if (platform::IsStagedName(n))
                    hiddenSeen = true;
        });
        ASSERT_TRUE(WaitIdle(h));
        EXPECT_FALSE(visibleDuring);
        EXPECT_FALSE(hiddenSeen);  // unnamed while written: no hidden name either
        EXPECT_EQ(u.acked, c.appears);
        const fs::path at = h.files() / c.name;
        if (c.appears) {
            EXPECT_TRUE(ReadFile(at) == image);
            EXPECT_EQ(ModeOf(at), 0600u);
        } else {
            const std::string left = fs::exists(at) ? ReadFile(at) : "";
            EXPECT_TRUE(left == c.remains) << left.size() << " bytes left";
        }
    }
    ::umask(old);
    // Nothing but the two whole uploads.
    EXPECT_EQ(Names(h.files()), (std::vector<std::string>{"kept.bin", "new.bin"}));
}

// A disk that fills: the client hears why, and nothing is left to be served.
TEST(TftpFiles, FullDiskLeavesNothing) {
    ServerHarness h("[LOGGING]\nAll\n[TFTP-OPTIONS]\nWrite=Y\n");
    if (::mount("tmpfs", h.files().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") !=
        0)
        GTEST_SKIP() << "mounting a small tmpfs needs root: " << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{h.files()};
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    const std::string big(256 * 1024, 'x');
    Upload u = Put(h.port(), "big.bin", big, Ending::Whole);
    EXPECT_FALSE(u.acked);
    EXPECT_EQ(u.errorCode, 3);
    EXPECT_EQ(u.errorText, "Disk full or allocation exceeded");
    ASSERT_TRUE(WaitIdle(h));
    EXPECT_TRUE(Names(h.files()).empty());
    // The space is back: a file that fits goes in whole.
    EXPECT_TRUE(Put(h.port(), "small.bin", std::string(10000, 's'), Ending::Whole).acked);
    EXPECT_EQ(Names(h.files()), (std::vector<std::string>{"small.bin"}));
}

TEST(TftpFiles, RefusesAServedFolderOthersCanWriteOrOwn) {
    const FolderCase cases[] = {
        {"as it is", 0755, 0, nullptr},
        {"everyone may write", 0777, 0, "other users can write to it (mode 0777)"},
        {"the group may write", 0775, 0, "other users can write to it (mode 0775)"},
        {"another user's", 0755, 65534, "it belongs to another user (uid 65534)"},
    };
    ServerHarness h("[LOGGING]\nAll\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    WriteFile(h.files() / "fw.bin", "image");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != 0 && ::geteuid() != 0)
            continue;  // needs root to give the folder away
        ::chmod(h.files().c_str(), c.mode);
        ASSERT_EQ(::chown(h.files().c_str(), c.owner ? c.owner : ::geteuid(), ::getegid()), 0);
        RawClient client;
        client.SendTo(h.port(), Request(kRrq, {"fw.bin", "octet"}));
        auto d = client.Receive();
        ASSERT_TRUE(d);
        if (!c.reason) {
            EXPECT_EQ(d->opcode(), kData);
            client.Ack(1);
            continue;
        }
        EXPECT_EQ(d->opcode(), kError);
        EXPECT_EQ(d->text(), "Access violation");
        EXPECT_TRUE(h.WaitLog("refusing to serve " + h.files().string() + "/: " + c.reason))
            << h.Log();
    }
}

}  // namespace
}  // namespace kelmora::tftp
