// The folder of the program's settings and its log folder are never served,
// whatever names the served folder, and without a folder of its own the
// server serves the user's firmware folder, not the settings folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "test_util.h"
#include "tftp/served_folder.h"
#include "tftp/tftp_service.h"

namespace kelmora::tftp {
namespace {

using namespace test;
using namespace std::chrono_literals;

// The settings folder as an installed copy fills it: the program's settings
// with the password hash, the scan options, the TFTP settings, a day's log.
const char* const kSettingsFiles[] = {"kelmora.ini", "scanconfig.ini", "srv.ini",
                                      "log/srv20260101.log"};

void FillSettingsFolder(const fs::path& dir) {
    WriteFile(dir / "kelmora.ini", "[Settings]\noperatorPassword=secret-hash\n");
    WriteFile(dir / "scanconfig.ini", "[Scan]\nsecret-scan\n");
    WriteFile(dir / "log" / "srv20260101.log", "secret-log\n");
}

// One way of choosing the served folder: HOME text (the folder's path is
// substituted for @DIR@, the settings folder's for @SETTINGS@) and the
// firmware directory handed over (code 112, veyra-tftpd -d, the dialog's job).
struct Way {
    const char* name;
    std::string home;         // [HOME] section body, "" for none
    std::string firmwareDir;  // "" for none (code 111 alone, a job without a folder)
    std::string prefix;       // request name prefix that reaches the settings folder
    bool logFolder = false;   // served folder is the log folder: the log by its own name
};

std::string Fill(std::string s, const fs::path& settings) {
    for (size_t p; (p = s.find("@SETTINGS@")) != std::string::npos;)
        s.replace(p, 10, settings.string());
    for (size_t p; (p = s.find("@PARENT@")) != std::string::npos;)
        s.replace(p, 8, settings.parent_path().string());
    return s;
}

TEST(TftpServedFolder, SettingsAndLogsAreNeverServed) {
    const Way ways[] = {
        {"[HOME] is the settings folder", "@SETTINGS@\n", "", ""},
        {"[HOME] contains the settings folder", "@PARENT@\n", "", "@NAME@/"},
        {"[HOME] alias of the settings folder", "fw=@SETTINGS@\n", "", "fw/"},
        {"[HOME] is the log folder", "@SETTINGS@/log\n", "", "", true},
        {"firmware directory is the settings folder", "", "@SETTINGS@", ""},
        {"firmware directory contains it", "", "@PARENT@", "@NAME@/"},
        {"firmware directory is a link to it", "", "@LINK@", ""},
        {"firmware directory is the log folder", "", "@SETTINGS@/log/", "", true},
        {"nothing names a folder", "", "", ""},
    };
    for (const Way& way : ways) {
        for (const char* file : kSettingsFiles) {
            SCOPED_TRACE(std::string(way.name) + ": " + file);
            TempDir firmware;
            ServerHarness h(
                "", [&](TftpServerOptions& o) { o.files.defaultHome = firmware.str() + "/"; });
            const fs::path settings = h.dir().path();
            FillSettingsFolder(settings);
            fs::create_symlink(settings, firmware.path() / "link");
            std::string ini = "[LOGGING]\nAll\n[TFTP-OPTIONS]\nWrite=Y\n[LISTEN-ON]\n127.0.0.1:" +
                              std::to_string(h.port()) + "\n";
            if (!way.home.empty())
                ini += "[HOME]\n" + Fill(way.home, settings);
            WriteFile(settings / "srv.ini", ini);
            std::string dir = Fill(way.firmwareDir, settings);
            if (dir == "@LINK@")
                dir = (firmware.path() / "link").string();
            h.firmware()->Set(dir);
            ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);

            std::string name = way.prefix + file;
            if (auto p = name.find("@NAME@"); p != std::string::npos)
                name.replace(p, 6, settings.filename().string());
            if (way.logFolder)
                name = fs::path(file).filename().string();
            RawClient client;
            client.SendTo(h.port(), Request(kRrq, {name, "octet"}));
            auto answer = client.Receive();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->opcode(), kError) << answer->bytes;
            EXPECT_EQ(answer->bytes.find("secret"), std::string::npos);
            // Uploads cannot put files there either.
            RawClient uploader;
            uploader.SendTo(h.port(), Request(kWrq, {name + ".new", "octet"}));
            auto put = uploader.Receive();
            ASSERT_TRUE(put);
            if (put->opcode() != kError)
                uploader.Reply(ErrorPacketBytes("bye"));
            EXPECT_FALSE(fs::exists(settings / (std::string(file) + ".new")));
        }
    }
}

TEST(TftpServedFolder, RefusalSaysWhy) {
    TempDir settings;
    GuardedFolders guarded = GuardedFoldersOf(MakeTftpFileNames(settings.str(), "veyra"));
    EXPECT_NE(ServedFolderProblem(settings.str(), guarded).find("refusing to serve"),
              std::string::npos);
    EXPECT_NE(ServedFolderProblem("/", guarded), "");
    EXPECT_NE(ServedFolderProblem(settings.str() + "/log/", guarded), "");
    EXPECT_EQ(ServedFolderProblem(settings.str() + "/firmware", guarded), "");
    EXPECT_EQ(ServedFolderProblem("", guarded), kNoServedFolderText);

    // A refused [HOME] entry is printed as well as logged, and not used.
    ServerHarness h;
    WriteFile(h.dir().path() / "srv.ini", "[HOME]\n" + h.dir().str() + "\n[LISTEN-ON]\n127.0.0.1:" +
                                              std::to_string(h.port()) + "\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    EXPECT_NE(h.Output().find("Section [HOME], refusing to serve " + h.dir().str() + "/"),
              std::string::npos)
        << h.Output();
    EXPECT_TRUE(h.server().config().homes[0].target.empty());
    ASSERT_EQ(h.server().homeRefusals().size(), 1u);
    EXPECT_NE(h.server().homeRefusals()[0].find("refusing to serve"), std::string::npos);
}

TEST(TftpServedFolder, DefaultIsTheUsersFirmwareFolder) {
    EXPECT_EQ(DefaultFirmwareFolder("/x/data", "/home/u"), "/x/data/kelmora/firmware");
    EXPECT_EQ(DefaultFirmwareFolder("", "/home/u"), "/home/u/.local/share/kelmora/firmware");
    EXPECT_EQ(DefaultFirmwareFolder("relative", "/home/u"),
              "/home/u/.local/share/kelmora/firmware");
    EXPECT_EQ(DefaultFirmwareFolder("", ""), "");

    TempDir settings, data;
    ::setenv("KELMORA_HOME", settings.str().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.str().c_str(), 1);
    TftpFileNames files = ProgramTftpFileNames();
    EXPECT_EQ(files.defaultHome, data.str() + "/kelmora/firmware/");
    // The firmware directory of code 112 and veyra-tftpd -d is checked as it is handed over.
    EXPECT_NE(SetFirmwareDirectory(settings.str()), "");
    EXPECT_EQ(SetFirmwareDirectory(data.str()), "");
    EXPECT_EQ(SetFirmwareDirectory(""), "");  // the default folder
    ::unsetenv("KELMORA_HOME");
    ::unsetenv("XDG_DATA_HOME");
}

#ifdef KELMORA_VEYRA_TFTPD
// Runs veyra-tftpd with KELMORA_HOME=home; returns its exit code and standard error.
int RunTftpd(const std::string& home, std::vector<std::string> args, std::string* err) {
    int pipeFd[2];
    if (::pipe(pipeFd) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFd[1], 2);
        ::close(pipeFd[0]);
        ::setenv("KELMORA_HOME", home.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(KELMORA_VEYRA_TFTPD)};
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFd[1]);
    // It must end by itself: these runs are refused before it listens.
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipeFd[0], buf, sizeof buf)) > 0)
        err->append(buf, static_cast<size_t>(n));
    ::close(pipeFd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TftpServedFolder, VeyraTftpdRefusesSettingsFolderAndSaysWhatToPass) {
    TempDir home;
    std::string port = std::to_string(FreeUdpPort());
    std::string err;
    EXPECT_EQ(RunTftpd(home.str(), {"-p", port, "-d", home.str()}, &err), 2);
    EXPECT_NE(err.find("refusing to serve " + home.str()), std::string::npos) << err;
    err.clear();
    EXPECT_EQ(RunTftpd(home.str(), {"-p", port}, &err), 2);
    EXPECT_NE(err.find("pass -d DIR"), std::string::npos) << err;
    err.clear();
    WriteFile(home.path() / "veyra-tftpd.ini", "[HOME]\n" + home.str() + "\n");
    EXPECT_EQ(RunTftpd(home.str(), {"-p", port}, &err), 2);
    EXPECT_NE(err.find("refusing to serve"), std::string::npos) << err;
}

// The folder it serves, on standard error and in the log's summary, as the
// summary said before the folder moved to -d.
TEST(TftpServedFolder, VeyraTftpdNamesTheFolderItServes) {
    TempDir home, files, runtime;
    fs::create_directories(home.path() / "log");
    WriteFile(home.path() / "veyra-tftpd.ini",
              "[LOGGING]\n[LISTEN-ON]\n127.0.0.1:" + std::to_string(FreeUdpPort()) + "\n");
    // A runtime folder of its own: the server's single-instance name must
    // not meet another test's server.
    fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    int pipeFd[2];
    ASSERT_EQ(::pipe(pipeFd), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFd[1], 2);
        ::close(pipeFd[0]);
        ::setenv("KELMORA_HOME", home.str().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
        std::string dir = files.str();
        ::execl(KELMORA_VEYRA_TFTPD, KELMORA_VEYRA_TFTPD, "-d", dir.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(pipeFd[1]);
    const std::string line = "alias / is mapped to " + files.str();
    std::string err;
    char buf[4096];
    pollfd p{pipeFd[0], POLLIN, 0};
    while (err.find(line) == std::string::npos && ::poll(&p, 1, 5000) > 0) {
        ssize_t n = ::read(pipeFd[0], buf, sizeof buf);
        if (n <= 0)
            break;
        err.append(buf, static_cast<size_t>(n));
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ::close(pipeFd[0]);
    EXPECT_NE(err.find("veyra-tftpd: " + line), std::string::npos) << err;
    std::string log;
    for (const auto& e : fs::directory_iterator(home.path() / "log"))
        log += ReadFile(e.path());
    EXPECT_NE(log.find(line), std::string::npos) << log;
}
#endif

}  // namespace
}  // namespace kelmora::tftp
