// veyra-netconfig in a private network namespace (iproute2): what it refuses
// changes nothing, and a change that fails half way, or whose address never
// shows, puts back the addresses and default routes that were there.
//
// Failures are injected by running the helper in a mount namespace of its own
// in which /usr/sbin/ip is a small script in front of the real ip.
#include "netns.h"
#include "platform/run_program.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kelmora;
namespace fs = std::filesystem;

namespace {

constexpr const char* kIp = "/usr/sbin/ip";

class NetconfigNetns : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        KELMORA_REQUIRE_ROOT();
        if (!fs::exists(kIp) ||
            platform::FindExecutable({"/usr/bin/unshare", "/bin/unshare"}).empty())
            GTEST_SKIP() << "needs /usr/sbin/ip and unshare";
        std::string error;
        net_ = netns::NetnsPair::Create({.addressA = "10.9.0.1/24"}, &error).release();
        ASSERT_TRUE(net_) << error;
        ASSERT_TRUE(netns::NetnsPair::Ip(net_->nsA(),
                                         {"address", "add", "10.9.1.1/16", "dev", net_->ifA()}));
        ASSERT_TRUE(netns::NetnsPair::Ip(
            net_->nsA(), {"route", "add", "default", "via", "10.9.0.254", "dev", net_->ifA()}));
        dir_ = fs::temp_directory_path() / ("kelmora-netconfig-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        fs::copy_file(kIp, dir_ / "real-ip", fs::copy_options::overwrite_existing);
    }
    static void TearDownTestSuite() {
        delete net_;
        net_ = nullptr;
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The interface's addresses and the namespace's routes, as ip prints them.
    static std::string State() {
        auto a = platform::RunProgram(
            {kIp, "-n", net_->nsA(), "-4", "-o", "address", "show", "dev", net_->ifA()}, 10000);
        auto r = platform::RunProgram({kIp, "-n", net_->nsA(), "-4", "route", "show"}, 10000);
        return a.out + r.out;
    }

    // Runs the helper in side A. `fake` is a shell fragment run before the
    // real ip, with the arguments in "$*"; empty runs the real ip alone.
    static platform::ProgramResult Helper(const std::vector<std::string>& args,
                                          const std::string& fake = "") {
        std::vector<std::string> argv = {kIp, "netns", "exec", net_->nsA()};
        if (!fake.empty()) {
            const fs::path script = dir_ / "ip";
            std::ofstream(script) << "#!/bin/sh\n"
                                  << fake << "\nexec " << (dir_ / "real-ip").string()
                                  << " \"$@\"\n";
            fs::permissions(script, fs::perms(0755));
            argv.insert(argv.end(),
                        {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                         "mount --bind \"$0\" /usr/sbin/ip && exec \"$@\"", script.string()});
        }
        argv.push_back(NETCONFIG_PATH);
        argv.insert(argv.end(), args.begin(), args.end());
        return platform::RunProgram(argv, 60000);
    }

    static inline netns::NetnsPair* net_ = nullptr;
    static inline fs::path dir_;
};

TEST_F(NetconfigNetns, WhatCannotBeAHostOrGatewayIsRefusedBeforeAnyChange) {
    const std::string before = State();
    const std::string ifA = net_->ifA();
    const std::vector<std::vector<std::string>> table = {
        {ifA, "224.0.0.7", "255.255.255.0", "0.0.0.0"},    // multicast
        {ifA, "240.1.2.3", "255.255.255.0", "0.0.0.0"},    // class E
        {ifA, "127.0.0.7", "255.0.0.0", "0.0.0.0"},        // loopback
        {ifA, "10.9.0.0", "255.255.255.0", "0.0.0.0"},     // network address
        {ifA, "10.9.0.255", "255.255.255.0", "0.0.0.0"},   // subnet broadcast
        {ifA, "10.9.0.7", "255.255.255.0", "10.9.0.7"},    // gateway = address
        {ifA, "10.9.0.7", "255.255.255.0", "10.9.5.1"},    // gateway outside the subnet
        {ifA, "10.9.0.7", "255.255.255.0", "10.9.0.255"},  // gateway = broadcast
    };
    for (const auto& args : table) {
        auto r = Helper(args);
        EXPECT_EQ(r.exitStatus, 2) << args[1] << " gw " << args[3] << ": " << r.err;
        EXPECT_EQ(r.err.rfind("veyra-netconfig: refused ", 0), 0u) << r.err;
    }
    EXPECT_EQ(State(), before);
}

// Only an adapter the scan can run on is changed: never the loopback adapter
// (whose 127.0.0.1 local programs rely on) nor one that is not Ethernet.
TEST_F(NetconfigNetns, LoopbackAndAdaptersWithoutAScanAreRefused) {
    ASSERT_TRUE(
        netns::NetnsPair::Ip(net_->nsA(), {"tuntap", "add", "dev", "ktun0", "mode", "tun"}));
    auto loopback = [] {
        return platform::RunProgram(
                   {kIp, "-n", net_->nsA(), "-4", "-o", "address", "show", "dev", "lo"}, 10000)
            .out;
    };
    const std::string before = State();
    const std::string loBefore = loopback();
    ASSERT_NE(loBefore.find("127.0.0.1/8"), std::string::npos) << loBefore;
    struct Case {
        const char* interface;
        const char* says;
    } cases[] = {
        {"lo", "loopback"},
        {"ktun0", "not an Ethernet adapter"},
    };
    for (const Case& c : cases) {
        auto r = Helper({c.interface, "10.9.0.7", "255.255.255.0", "0.0.0.0"});
        EXPECT_EQ(r.exitStatus, 2) << c.interface << ": " << r.err;
        EXPECT_EQ(
            r.err.rfind(std::string("veyra-netconfig: refused interface \"") + c.interface, 0), 0u)
            << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(loopback(), loBefore);
    EXPECT_EQ(State(), before);
    EXPECT_TRUE(netns::NetnsPair::Ip(net_->nsA(), {"link", "del", "ktun0"}));
}

TEST_F(NetconfigNetns, FailureHalfWayRestoresWhatWasThere) {
    const std::string before = State();
    struct Case {
        const char* name;
        const char* gateway;
        const char* fake;  // what the ip in front of the real one does
        const char* says;
    } cases[] = {
        {"route_refused", "10.9.0.99",
         "case \"$*\" in *'route replace default via 10.9.0.99'*) "
         "echo 'Error: injected' >&2; exit 2;; esac",
         "injected"},
        {"address_add_refused", "10.9.0.99",
         "case \"$*\" in *'address add 10.9.0.7/24'*) echo 'Error: injected' >&2; exit 2;; esac",
         "injected"},
        {"address_never_shows", "0.0.0.0",
         "case \"$*\" in *'address add 10.9.0.7/24'*) exit 0;; esac", "did not appear"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Helper({net_->ifA(), "10.9.0.7", "255.255.255.0", c.gateway}, c.fake);
        EXPECT_EQ(r.exitStatus, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the previous settings were restored"), std::string::npos) << r.err;
        EXPECT_EQ(State(), before);
    }
}

TEST_F(NetconfigNetns, ChangeThatTakesIsKept) {
    auto r = Helper({net_->ifA(), "10.9.0.7", "255.255.255.0", "10.9.0.99"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    const std::string now = State();
    EXPECT_NE(now.find("inet 10.9.0.7/24"), std::string::npos) << now;
    EXPECT_EQ(now.find("10.9.1.1/16"), std::string::npos) << now;
    EXPECT_NE(now.find("default via 10.9.0.99"), std::string::npos) << now;
}

}  // namespace
