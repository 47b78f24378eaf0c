// What the running server refuses to serve or write: links that leave the
// home, dangling links, named pipes, directories, names taken while overwrite
// is off, and names that would forge log lines.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "test_util.h"

namespace kelmora::tftp {
namespace {

using namespace std::chrono_literals;
using namespace test;

namespace fs = std::filesystem;

// Reads a whole file by RRQ; the ERROR packet's text on a refusal.
struct Outcome {
    // Set only once a transfer has run to its end: the short last block of a read, or the ACK
    // after the data block of an upload.
    bool served = false;
    std::string content;  // or the error text
    // Stays 0 on success and also when no answer comes, so a test has to look at served as well.
    uint16_t code = 0;
};

Outcome Read(uint16_t port, const std::string& name) {
    RawClient c;
    c.SendTo(port, Request(kRrq, {name, "octet"}));
    Outcome out;
    uint16_t block = 1;
    while (auto d = c.Receive()) {
        // An ERROR can also come in mid-transfer; its text then replaces the data gathered so far.
        if (d->opcode() == kError) {
            out.code = d->number();
            out.content = d->text();
            return out;
        }
        out.content += d->bytes.substr(4);
        c.Ack(block++);
        // The request names no blksize, so a full packet is 4 header bytes plus 512 of data.
        // "inside" comes as a 10-byte packet and ends the read after one block.
        if (d->bytes.size() < 516) {
            out.served = true;
            return out;
        }
    }
    // Replaces a partial content, so a transfer that stalls halfway cannot pass for a served file.
    out.content = "(no answer)";
    return out;
}

// Uploads a short file by WRQ; the ERROR packet's text on a refusal.
Outcome Write(uint16_t port, const std::string& name, const std::string& bytes) {
    RawClient c;
    c.SendTo(port, Request(kWrq, {name, "octet"}));
    Outcome out;
    auto d = c.Receive();
    // ACK 0 opens the upload. The bytes go out as block 1 alone, so they must be fewer than 512
    // for the server to take that block as the last.
    if (d && d->opcode() == kAck) {
        c.Reply(test::U16(kData) + test::U16(1) + bytes);
        d = c.Receive();
        out.served = d && d->opcode() == kAck;
        return out;
    }
    // With no answer at all the defaults stay: not served, code 0, no text. No row of the table
    // below expects that mix, so silence fails the test.
    if (d) {
        out.code = d->number();
        out.content = d->text();
    }
    return out;
}

// Two servers get the same tree of files and differ only in Overwrite. Each row picks one of them,
// and the checks after the loop look at what all the rows together left on disk.
TEST(TftpSafety, RefusesWhatLiesOutsideTheHomeOrIsNoRegularFile) {
    struct Case {
        const char* what;
        bool overwrite;  // Overwrite=Y besides Write=Y
        uint16_t opcode;
        std::string name;
        uint16_t code;  // 0 with served: success
        std::string result;
        bool served;
    } cases[] = {
        {"plain file", false, kRrq, "inside.bin", 0, "inside", true},
        {"link inside the home", false, kRrq, "link-inside.bin", 0, "inside", true},
        {"link into a folder inside", false, kRrq, "sub-link/deep.bin", 0, "deep", true},
        {"link to a file outside", false, kRrq, "link-out.bin", 1, "File not found or No Access",
         false},
        {"link to a system file", false, kRrq, "hostname", 1, "File not found or No Access", false},
        {"link to a folder outside", false, kRrq, "dir-out/secret.txt", 1,
         "File not found or No Access", false},
        {"dangling link read", false, kRrq, "dangling-out.bin", 1, "File not found or No Access",
         false},
        {"dangling link, overwrite off", false, kWrq, "dangling-out.bin", 6, "File already exists",
         false},
        {"dangling link, overwrite on", true, kWrq, "dangling-out.bin", 2,
         "Invalid Path or No Access", false},
        {"upload through a folder link", true, kWrq, "dir-out/planted.bin", 2,
         "Invalid Path or No Access", false},
        {"named pipe read", false, kRrq, "pipe", 1, "File not found or No Access", false},
        {"named pipe write", true, kWrq, "pipe", 2, "Invalid Path or No Access", false},
        {"directory read", false, kRrq, "sub", 1, "File not found or No Access", false},
        {"write-only file, overwrite off", false, kWrq, "write-only.bin", 6, "File already exists",
         false},
        {"write-only file, overwrite on", true, kWrq, "write-only.bin", 0, "", true},
        {"new file", false, kWrq, "new.bin", 0, "", true},
    };
    ServerHarness keep("[LOGGING]\nAll\n[TFTP-OPTIONS]\nWrite=Y\n");
    ServerHarness replace("[LOGGING]\nAll\n[TFTP-OPTIONS]\nWrite=Y\nOverwrite=Y\n");
    for (ServerHarness* h : {&keep, &replace}) {
        // The tree is laid out after the start, so the server has to judge each path as it stands
        // when the request comes.
        ASSERT_EQ(h->Start(), TftpServer::StartResult::Started);
        fs::path files = h->files(), outside = h->dir().path() / "outside";
        fs::create_directories(outside);
        fs::create_directories(files / "sub");
        WriteFile(files / "inside.bin", "inside");
        WriteFile(files / "sub" / "deep.bin", "deep");
        WriteFile(outside / "secret.txt", "secret");
        WriteFile(files / "write-only.bin", "old");
        // Without the read bit an ordinary user cannot open this file for reading, so a server
        // that tested for existence by reading would take it for a new name.
        fs::permissions(files / "write-only.bin", fs::perms::owner_write);
        // A relative target is resolved from the link's own folder, so this link and the next stay
        // inside the home, while the later ones carry absolute paths.
        fs::create_symlink("inside.bin", files / "link-inside.bin");
        fs::create_symlink("sub", files / "sub-link");
        fs::create_symlink(outside / "secret.txt", files / "link-out.bin");
        fs::create_symlink("/etc/passwd", files / "hostname");
        fs::create_symlink(outside, files / "dir-out");
        // The target does not exist. An open that creates files and follows links would make
        // created.bin outside the home, which is looked for at the end.
        fs::create_symlink(outside / "created.bin", files / "dangling-out.bin");
        // Opening a pipe normally blocks until the other end is opened too, so a server that
        // opened this one carelessly would lose a worker to it.
        ASSERT_EQ(::mkfifo((files / "pipe").c_str(), 0644), 0);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServerHarness& h = c.overwrite ? replace : keep;
        Outcome o = c.opcode == kRrq ? Read(h.port(), c.name) : Write(h.port(), c.name, "new");
        EXPECT_EQ(o.served, c.served);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.content, c.result);
    }
    for (ServerHarness* h : {&keep, &replace}) {
        fs::path outside = h->dir().path() / "outside";
        // An error answer alone does not prove that nothing was touched, so the outside folder is
        // checked for new and changed files too.
        EXPECT_FALSE(fs::exists(outside / "created.bin"));
        EXPECT_FALSE(fs::exists(outside / "planted.bin"));
        EXPECT_EQ(test::ReadFile(outside / "secret.txt"), "secret");
        // No request is left hanging on the pipe.
        auto end = std::chrono::steady_clock::now() + 5s;
        // A worker may still be finishing when its client already has the answer, so the count
        // gets up to five seconds to reach 0.
        while (h->server().BusyWorkers() != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(h->server().BusyWorkers(), 0);
    }
    // Only this copy kept its write-only mode, as its upload was refused. The other is read
    // without such a step, so the accepted upload must leave it readable.
    fs::permissions(keep.files() / "write-only.bin",
                    fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::ReadFile(keep.files() / "write-only.bin"), "old");
    EXPECT_EQ(test::ReadFile(replace.files() / "write-only.bin"), "new");
}

TEST(TftpSafety, ControlBytesFromClientsCannotForgeLogLines) {
    ServerHarness h("[LOGGING]\nAll\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    // No ":" in it: a name with one is refused before its path is logged.
    const std::string forged = "[01-Jan-26 00.00.00] Client 10.0.0.1 forged, 9 Blocks Served";
    // The line feed does not make the name invalid: the answer is the plain "not found" code 1,
    // and the path with the control byte reaches the log.
    Outcome o = Read(h.port(), "x\n" + forged);
    EXPECT_EQ(o.code, 1);
    RawClient c;
    c.SendTo(h.port(),
             test::U16(kError) + test::U16(0) + "bad\r\n" + forged + std::string(1, '\0'));
    // Both entries are awaited before the log is copied, as the searches below would pass
    // trivially on a log that lacks them.
    ASSERT_TRUE(h.WaitLog("Error Code 0 at Client, bad\\x0D\\x0A["));
    ASSERT_TRUE(h.WaitLog("x\\x0A["));
    std::string log = h.Log();
    // The forged text may appear within a line, after the escaped bytes, but must not start one.
    EXPECT_EQ(log.find("\n" + forged), std::string::npos);
    EXPECT_EQ(log.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace kelmora::tftp
