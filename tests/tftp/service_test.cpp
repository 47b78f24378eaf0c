// Starting the process's server (code 111) and the hand-over from an
// installed service. Each test runs in its own process (gtest_discover_tests),
// so the once-per-process server starts fresh in each.
#include "tftp/tftp_service.h"

#include <gtest/gtest.h>

#include "platform/bus_name.h"
#include "test_util.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kelmora::tftp {
namespace {

using namespace std::chrono_literals;

// A service that reports Running until it has been polled stopAfter times
// after the stop request (never, when stopAfter is negative).
class FakeServiceManager : public ServiceManager {
  public:
    OpenResult open = OpenResult::Opened;
    bool installed = true;
    int stopAfter = 2;
    int stopRequests = 0;
    bool refuseStop = false;
    std::string queriedUnit;

    OpenResult Open(std::string* error) override {
        if (open == OpenResult::Failed)
            *error = "Permission denied";
        return open;
    }
    State Query(const std::string& unit) override {
        queriedUnit = unit;
        if (!installed)
            return State::Missing;
        if (stopRequests == 0)
            return State::Running;
        if (stopAfter >= 0 && polls_++ >= stopAfter)
            return State::Stopped;
        return State::Running;
    }
    bool RequestStop(const std::string&, std::string* error) override {
        ++stopRequests;
        polls_ = 0;
        if (refuseStop)
            *error = "Access denied";
        return !refuseStop;
    }
    void Close() override {}

  private:
    int polls_ = 0;
};

// A socket file that nobody accepts on: connecting to it is refused.
void BoundSocketFile(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
}

struct Output {
    std::mutex m;
    std::string text;
    HandOverIo io() {
        return {[this](std::string_view t) {
                    std::lock_guard lock(m);
                    text += t;
                },
                [](std::chrono::milliseconds) {}};
    }
};

TEST(ServiceHandOver, StopsARunningServiceOrReportsFailure) {
    using Open = ServiceManager::OpenResult;
    struct Case {
        Open open;
        bool installed;
        int stopAfter;
        bool refuseStop;
        bool ok;
        std::string out;
    } cases[] = {
        {Open::Opened, false, 0, false, true, ""},
        {Open::Opened, true, 2, false, true, "Stopping Service...Stopped\n"},
        {Open::Opened, true, -1, false, false,
         "Stopping Service." + std::string(100, '.') + "Failed\n"},
        // A manager that is there but refuses the connection.
        {Open::Failed, true, 0, false, true, "Error: Permission denied\n"},
        // No manager at all: nothing to stop.
        {Open::Absent, true, 0, false, true, "no service manager: nothing to stop\n"},
        // A refused stop is reported at once, without 100 polls.
        {Open::Opened, true, -1, true, false, "Stopping Service.Failed\nError: Access denied\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        FakeServiceManager m;
        m.open = c.open;
        m.installed = c.installed;
        m.stopAfter = c.stopAfter;
        m.refuseStop = c.refuseStop;
        Output out;
        EXPECT_EQ(ServiceHandOverPass(m, kDefaultServiceUnit, out.io()), c.ok);
        EXPECT_EQ(out.text, c.out);
    }
}

TftpStartOptions Options(test::TempDir& dir, uint16_t port, std::shared_ptr<ServiceManager> m,
                         Output& out, const std::string& extra = "") {
    test::WriteFile(dir.path() / "veyra.ini", "[LOGGING]\nAll\n[LISTEN-ON]\n127.0.0.1:" +
                                                  std::to_string(port) + "\n" + extra);
    std::filesystem::create_directories(dir.path() / "log");
    TftpStartOptions o;
    o.server.files = MakeTftpFileNames(dir.str(), "veyra");
    o.server.namePrefix = "test-" + std::to_string(::getpid()) + "-";
    o.serviceManager = std::move(m);
    o.io = out.io();
    return o;
}

TEST(TftpStart, SecondStartLeavesTheRunningServerAlone) {
    test::TempDir dir;
    Output out;
    uint16_t port = test::FreeUdpPort();
    auto m = std::make_shared<FakeServiceManager>();
    m->installed = false;
    EXPECT_FALSE(GetTftpServiceStatus().running);
    ASSERT_EQ(TftpStart(Options(dir, port, m, out)), TftpStartResult::Started);
    TftpServer* server = RunningTftpServer();
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->WaitReady(5s));

    EXPECT_EQ(TftpStart(Options(dir, port, m, out)), TftpStartResult::AlreadyRunning);
    EXPECT_EQ(RunningTftpServer(), server);
    EXPECT_NE(out.text.find("already running"), std::string::npos);
    TftpServiceStatus status = GetTftpServiceStatus();
    EXPECT_TRUE(status.running);
    EXPECT_TRUE(status.listening);

    // The firmware directory handed over later is used by the next request.
    SetFirmwareDirectory(dir.str() + "/fw");
    test::WriteFile(dir.path() / "fw" / "image.bin", "image");
    test::RawClient c;
    c.SendTo(port, test::Request(kRrq, {"image.bin", "octet"}));
    auto d = c.Receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bytes.substr(4), "image");
    c.Ack(1);
}

// With no system bus (no systemd, as in a container) the start says at most
// one plain line about the hand-over, and no error.
TEST(TftpStart, NoServiceManagerIsOnePlainLineNotAnError) {
    test::TempDir dir;
    const std::string socket = dir.str() + "/no-bus";
    for (const char* address : {"unix:path=/nonexistent/kelmora-system-bus", "listening-nowhere"}) {
        SCOPED_TRACE(address);
        std::string bus = address;
        if (bus == "listening-nowhere") {
            // A socket file nobody accepts on: connecting is refused.
            BoundSocketFile(socket);
            bus = "unix:path=" + socket;
        }
        ASSERT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1), 0);
        std::shared_ptr<ServiceManager> m = MakeSystemdServiceManager();
        Output out;
        EXPECT_TRUE(ServiceHandOverPass(*m, kDefaultServiceUnit, out.io()));
        EXPECT_TRUE(ServiceHandOverPass(*m, kDefaultServiceUnit, out.io()));
        EXPECT_EQ(out.text, "no service manager: nothing to stop\n");
    }
    Output out;
    ASSERT_EQ(TftpStart(Options(dir, test::FreeUdpPort(), MakeSystemdServiceManager(), out)),
              TftpStartResult::Started);
    EXPECT_EQ(out.text.find("Error:"), std::string::npos) << out.text;
    size_t lines = 0;
    for (size_t at = 0; (at = out.text.find("no service manager", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 1u) << out.text;
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(TftpStart, NamesHeldElsewhereLeaveTheProgramRunning) {
    test::TempDir dir;
    Output out;
    auto m = std::make_shared<FakeServiceManager>();
    m->installed = false;
    auto o = Options(dir, test::FreeUdpPort(), m, out);
    // Another holder of one of the names, as a second server on the PC would be.
    auto held = platform::BusName::Claim(o.server.namePrefix + kServerNames[2]);
    ASSERT_TRUE(held);
    EXPECT_EQ(TftpStart(o), TftpStartResult::NamesHeld);
    EXPECT_EQ(RunningTftpServer(), nullptr);
    EXPECT_NE(out.text.find("Server May already be Running"), std::string::npos);
    EXPECT_FALSE(GetTftpServiceStatus().running);
    // Once the other server is gone, code 111 starts this one.
    held.reset();
    EXPECT_EQ(TftpStart(Options(dir, test::FreeUdpPort(), m, out)), TftpStartResult::Started);
}

TEST(TftpStart, ServiceThatDoesNotStopGetsASecondPass) {
    test::TempDir dir;
    Output out;
    auto m = std::make_shared<FakeServiceManager>();
    m->stopAfter = -1;
    EXPECT_EQ(
        TftpStart(Options(dir, test::FreeUdpPort(), m, out, "[SERVICE]\nunit=tftpd-hpa.service\n")),
        TftpStartResult::ServiceNotStopped);
    EXPECT_EQ(m->queriedUnit, "tftpd-hpa.service");
    EXPECT_EQ(m->stopRequests, 2);
    EXPECT_NE(out.text.find("Failed\nFailed to Stop Service\n"), std::string::npos);
    EXPECT_EQ(RunningTftpServer(), nullptr);

    m->stopAfter = 3;
    m->stopRequests = 0;
    out.text.clear();
    EXPECT_EQ(TftpStart(Options(dir, test::FreeUdpPort(), m, out)), TftpStartResult::Started);
    EXPECT_NE(out.text.find("Stopped\n"), std::string::npos);
    EXPECT_EQ(m->queriedUnit, kDefaultServiceUnit);
}

}  // namespace
}  // namespace kelmora::tftp
