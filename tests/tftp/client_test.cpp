// The server against real clients that nobody here wrote: curl, the tftp-hpa
// client and atftp, all on 127.0.0.1. A test whose client is missing exits
// with 77 and is reported as skipped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "test_util.h"

namespace kelmora::tftp {
namespace {

using namespace test;

bool Have(const char* tool) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Call this before a ServerHarness exists: std::exit doesn't destroy local objects, so a harness
// on the stack would not be cleaned up. It ends the whole program, so later tests run only if each
// test is started in its own process.
void Need(const char* tool) {
    if (!Have(tool)) {
        std::fprintf(stderr, "%s is not installed: test skipped\n", tool);
        std::exit(77);
    }
}

// Runs an argument vector (no shell) in the given folder; returns the exit status.
int RunTool(const std::vector<std::string>& argv, const std::string& cwd = ".") {
    // The child leaves with _exit, not exit, so that it doesn't run the parent's exit handlers or
    // write its buffered output a second time. 126 means the folder could not be entered, 127 that
    // the tool could not be started.
    pid_t pid = fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0)
            _exit(126);
        // Input and normal output go to /dev/null, while stderr stays as it is, so a tool's error
        // messages still reach the test's output.
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A tool ended by a signal has no exit status; -1 lies outside 0 to 255 and can't be mistaken
    // for one.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes repeatable bytes with a linear congruential generator: the same size and seed give the
// same content, so a test can rebuild it instead of keeping it. Only the top byte of each state is
// used, because the low bits of such a generator repeat after a few steps.
std::string Pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

std::string Url(const ServerHarness& h, const std::string& name) {
    return "tftp://127.0.0.1:" + std::to_string(h.port()) + "/" + name;
}

TEST(RealClients, CurlReadsAndWritesWithEveryBlockSize) {
    Need("curl");
    ServerHarness h("[TFTP-OPTIONS]\nWrite=Y\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    // Sizes on and off block boundaries, and one that passes block 65535 at 512.
    // (curl itself fails on an empty file with any server; the raw tests cover it.)
    struct Case {
        // 65536 * 512 + 1 is 33554433 bytes, or 65537 blocks of 512. The block number has 16 bits,
        // so block 65536 goes out as 0 and the last one as 1. A file of 512 bytes fills its block
        // exactly, so an empty block has to follow to mark the end.
        size_t size;
        const char* blksize;
    } cases[] = {{1, nullptr},      {512, nullptr},    {1000000, "512"},        {1428 * 7, "1428"},
                 {3000000, "1428"}, {200000, "65464"}, {65536 * 512 + 1, "512"}};
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, blksize " + (c.blksize ? c.blksize : "-"));
        std::string name = "r" + std::to_string(i++) + ".bin";
        std::string content = Pattern(c.size, i);
        WriteFile(h.files() / name, content);
        std::string out = (h.dir().path() / ("got-" + name)).string();
        std::vector<std::string> argv = {"curl", "-s", "-S", "-o", out};
        if (c.blksize)
            argv.insert(argv.end(), {"--tftp-blksize", c.blksize});
        argv.push_back(Url(h, name));
        ASSERT_EQ(RunTool(argv), 0);
        // The comparison sits inside EXPECT_TRUE, which keeps megabytes of binary data out of a
        // failure message.
        EXPECT_TRUE(ReadFile(out) == content);

        if (c.size > 4000000)
            continue;
        // The upload sends back the copy just received, under a new name, because these settings
        // allow writing but not replacing a file.
        std::string up = "u" + name;
        argv = {"curl", "-s", "-S", "-T", out};
        if (c.blksize)
            argv.insert(argv.end(), {"--tftp-blksize", c.blksize});
        argv.push_back(Url(h, up));
        ASSERT_EQ(RunTool(argv), 0);
        EXPECT_TRUE(ReadFile(h.files() / up) == content);
    }
    // A missing file is an error for curl too.
    EXPECT_NE(RunTool({"curl", "-s", "-o", "/dev/null", Url(h, "missing.bin")}), 0);
}

TEST(RealClients, SixtyFourSimultaneousCurlClients) {
    Need("curl");
    // Every client comes from 127.0.0.1: lift the per-address limit.
    ServerHarness h("[TFTP-OPTIONS]\nmaxperclient=64\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    const int kClients = 64;
    // Each file has its own length and seed, so data that reached the wrong client shows up in the
    // comparison.
    for (int i = 0; i < kClients; ++i)
        WriteFile(h.files() / ("f" + std::to_string(i)), Pattern(300000 + i, i));
    std::vector<pid_t> pids;
    for (int i = 0; i < kClients; ++i) {
        std::string out = (h.dir().path() / ("got" + std::to_string(i))).string();
        std::string url = Url(h, "f" + std::to_string(i));
        pid_t pid = fork();
        if (pid == 0) {
            execlp("curl", "curl", "-s", "--tftp-blksize", "1428", "-o", out.c_str(), url.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        pids.push_back(pid);
    }
    // Waiting begins once all clients are started; a wait inside the loop above would run them one
    // after another.
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int i = 0; i < kClients; ++i)
        EXPECT_TRUE(ReadFile(h.dir().path() / ("got" + std::to_string(i))) ==
                    Pattern(300000 + i, i))
            << i;
}

TEST(RealClients, TftpHpaClientBinaryAndNetascii) {
    Need("tftp");
    ServerHarness h("[TFTP-OPTIONS]\nWrite=Y\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    std::string port = std::to_string(h.port());
    // The client runs in a folder apart from the one the server hands out, so fetching t.txt under
    // the same name below doesn't write onto the server's copy.
    std::string cwd = h.dir().str();
    std::string content = Pattern(100000, 7);
    WriteFile(h.files() / "b.bin", content);
    ASSERT_EQ(
        RunTool({"tftp", "127.0.0.1", port, "-m", "binary", "-c", "get", "b.bin", "got.bin"}, cwd),
        0);
    EXPECT_TRUE(ReadFile(h.dir().path() / "got.bin") == content);

    WriteFile(h.dir().path() / "up.bin", content);
    ASSERT_EQ(
        RunTool({"tftp", "127.0.0.1", port, "-m", "binary", "-c", "put", "up.bin", "sub.bin"}, cwd),
        0);
    EXPECT_TRUE(ReadFile(h.files() / "sub.bin") == content);

    // Text mode: CR LF on disk is sent as LF, which the client keeps.
    WriteFile(h.files() / "t.txt", "line1\r\nline2\r\n");
    ASSERT_EQ(
        RunTool({"tftp", "127.0.0.1", port, "-m", "netascii", "-c", "get", "t.txt", "t.txt"}, cwd),
        0);
    EXPECT_EQ(ReadFile(h.dir().path() / "t.txt"), "line1\nline2\n");

    // An existing file is not replaced without Overwrite.
    EXPECT_EQ(RunTool({"tftp", "127.0.0.1", port, "-m", "binary", "-c", "put", "up.bin", "b.bin"},
                      cwd) == 0 &&
                  ReadFile(h.files() / "b.bin") != content,
              false);
}

TEST(RealClients, AtftpWithOptions) {
    Need("atftp");
    ServerHarness h("[LOGGING]\nAll\n[TFTP-OPTIONS]\nWrite=Y\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    std::string port = std::to_string(h.port());
    std::string cwd = h.dir().str();
    std::string content = Pattern(777777, 3);
    WriteFile(h.files() / "a.bin", content);
    // 777777 bytes are 1520 blocks of 512. A window of 16 is therefore filled exactly 95 times,
    // while windows of 64 end in a partial one: 23 full windows and then 48 blocks.
    for (const char* opt : {"blksize 1428", "blksize 8192", "tsize 0", "timeout 2", "windowsize 16",
                            "windowsize 64"}) {
        SCOPED_TRACE(opt);
        // A file left from the previous option would hide a transfer that wrote nothing.
        std::filesystem::remove(h.dir().path() / "got.bin");
        ASSERT_EQ(RunTool({"atftp", "--option", opt, "-g", "-r", "a.bin", "-l", "got.bin",
                           "127.0.0.1", port},
                          cwd),
                  0);
        EXPECT_TRUE(ReadFile(h.dir().path() / "got.bin") == content);
    }
    WriteFile(h.dir().path() / "up.bin", content);
    ASSERT_EQ(RunTool({"atftp", "--option", "blksize 1428", "-p", "-l", "up.bin", "-r", "up.bin",
                       "127.0.0.1", port},
                      cwd),
              0);
    EXPECT_TRUE(ReadFile(h.files() / "up.bin") == content);
    // A windowed read and a windowed upload with a large block.
    std::filesystem::remove(h.dir().path() / "got.bin");
    ASSERT_EQ(RunTool({"atftp", "--option", "blksize 1428", "--option", "windowsize 8", "-g", "-r",
                       "a.bin", "-l", "got.bin", "127.0.0.1", port},
                      cwd),
              0);
    EXPECT_TRUE(ReadFile(h.dir().path() / "got.bin") == content);
    // The remote name differs from the first upload because up.bin is already there and may not be
    // replaced.
    ASSERT_EQ(RunTool({"atftp", "--option", "blksize 1428", "--option", "windowsize 8", "-p", "-l",
                       "up.bin", "-r", "up2.bin", "127.0.0.1", port},
                      cwd),
              0);
    EXPECT_TRUE(ReadFile(h.files() / "up2.bin") == content);
    // Equal content doesn't show that the options were in use, since a transfer with default
    // values would give the same bytes. The log line does.
    EXPECT_TRUE(h.WaitLog("windowsize 8, blksize 1428"));
    // A name that leaves the home is refused; atftp reports the failure.
    EXPECT_NE(RunTool({"atftp", "-g", "-r", "../srv.ini", "-l", "x", "127.0.0.1", port}, cwd), 0);
}

}  // namespace
}  // namespace kelmora::tftp

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The result becomes the exit status, by which a test runner learns of failures.
    return RUN_ALL_TESTS();
}
