// End to end in two network namespaces: veyra runs hidden on side A,
// veyra-devsim answers on side B, and veyractl (on side A, where veyra's
// window titles live) starts and stops scans the way a sibling does.
#include "app/capture_adapters.h"
#include "e2e_support.h"
#include "netns.h"
#include "platform/adapter_table.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using kelmora::netns::NetnsPair;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using kelmora::e2e::CountRequests;
using kelmora::e2e::ReadJsonLines;
using kelmora::e2e::WaitFor;

class ScanEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        KELMORA_REQUIRE_ROOT();
        kelmora::e2e::RequireDevsimOrSkip(DEVSIM_PATH);
        dir_ = fs::temp_directory_path() / ("kelmora-app-e2e-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        std::string error;
        net_ = NetnsPair::Create({}, &error);
        ASSERT_TRUE(net_) << error;
        // veyra reads scanconfig.ini (absent: defaults) from here.
        ::setenv("KELMORA_HOME", dir_.c_str(), 1);
    }
    void TearDown() override {
        net_.reset();  // SIGTERM to every child, then the namespaces go
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    int Veyractl(const std::vector<std::string>& args) {
        std::vector<std::string> argv{VEYRACTL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return net_->Wait(net_->Spawn(net_->nsA(), argv));
    }

    fs::path dir_;
    std::unique_ptr<NetnsPair> net_;
};

// A DISPLAY that cannot be opened (sudo, ssh, a service): the hidden mode
// still serves siblings, the window mode says plainly why it cannot start.
TEST(StartWithoutDisplay, HiddenModeRunsAndWindowModeSaysWhy) {
    KELMORA_REQUIRE_ROOT();
    const fs::path dir =
        fs::temp_directory_path() / ("kelmora-nodisplay-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string error;
    auto net = NetnsPair::Create({}, &error);
    ASSERT_TRUE(net) << error;
    ::setenv("KELMORA_HOME", dir.c_str(), 1);
    ::setenv("DISPLAY", ":99", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");

    const fs::path stderrFile = dir / "stderr.txt";
    const int status = net->Wait(net->Spawn(
        net->nsA(), {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", VEYRA_PATH, stderrFile.string()}));
    std::ifstream in(stderrFile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 1) << text;  // not killed by an abort
    EXPECT_NE(text.find("no display can be opened (DISPLAY=:99)"), std::string::npos) << text;

    ASSERT_GT(net->Spawn(net->nsA(), {VEYRA_PATH, "h"}), 0);
    EXPECT_TRUE(WaitFor(
        [&] {
            return net->Wait(net->Spawn(net->nsA(), {VEYRACTL_PATH, "exists"})) == 0;
        },
        15))
        << "the hidden mode never served its window";
    ::unsetenv("DISPLAY");
    net.reset();
    fs::remove_all(dir);
}

TEST_F(ScanEndToEnd, SiblingStartsAndStopsScansOnTheNamedAdapter) {
    const fs::path events = dir_ / "devsim.jsonl";
    const fs::path reports = dir_ / "reports.jsonl";
    ASSERT_GT(net_->Spawn(net_->nsB(), {DEVSIM_PATH, "--interface", net_->ifB(), "--count", "2",
                                        "--events-json", events.string()}),
              0);
    ASSERT_GT(net_->Spawn(net_->nsA(), {VEYRA_PATH, "h"}), 0);
    ASSERT_TRUE(WaitFor([&] { return Veyractl({"exists"}) == 0; }, 15))
        << "veyra's window never appeared";
    // A second copy of the same program refuses to run, with exit status 18.
    EXPECT_EQ(net_->Wait(net_->Spawn(net_->nsA(), {VEYRA_PATH, "h"})), 18);
    ASSERT_GT(net_->Spawn(net_->nsA(), {VEYRACTL_PATH, "listen", "--as", "Palisand", "--output",
                                        reports.string(), "--seconds", "60"}),
              0);
    ASSERT_TRUE(WaitFor([&] { return Veyractl({"exists", "--to", "Palisand"}) == 0; }, 10));

    // 108 on the braced adapter name: scan requests, status polls (timer 4)
    // and a device report per simulated device.
    ASSERT_EQ(Veyractl({"scan-adapter", "{" + net_->ifA() + "}"}), 0);
    EXPECT_TRUE(WaitFor(
        [&] {
            return CountRequests(events, {1, 5, 7}) > 0;
        },
        10))
        << "no scan request reached the devices";
    EXPECT_TRUE(WaitFor([&] { return CountRequests(events, {65}) > 0; }, 10)) << "no status poll";
    auto reportedMacs = [&] {
        std::set<std::string> macs;
        for (const auto& r : ReadJsonLines(reports))
            if (r.value("code", 0) == 106)
                macs.insert(r.value("mac", ""));
        return macs;
    };
    EXPECT_TRUE(WaitFor([&] { return reportedMacs().size() == 2; }, 15))
        << "reports seen: " << reportedMacs().size();
    EXPECT_TRUE(reportedMacs().count("02-4B-4D-00-00-01"));

    // 102 stops it: no further scan requests after the stop has returned.
    ASSERT_EQ(Veyractl({"scan-stop"}), 0);
    const size_t afterStop = CountRequests(events, {1, 5, 7, 65});
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));  // longer than one 3 s interval
    EXPECT_EQ(CountRequests(events, {1, 5, 7, 65}), afterStop);

    // 118: background scan request (1025) on the same adapter, and a stop again.
    ASSERT_EQ(Veyractl({"scan-bk", net_->ifA()}), 0);
    EXPECT_TRUE(WaitFor([&] { return CountRequests(events, {1025}) > 0; }, 10))
        << "no background scan";
    ASSERT_EQ(Veyractl({"scan-stop"}), 0);

    // An unknown adapter starts nothing, and the window still answers.
    ASSERT_EQ(Veyractl({"scan-adapter", "{no-such-adapter}"}), 0);
    ASSERT_EQ(Veyractl({"send", "104", "--hex", "00"}), 0);
}

TEST(AdapterTableInNamespace, ReportsAddressesInOrderMaskMacAndDefaultGateway) {
    KELMORA_REQUIRE_ROOT();
    std::string error;
    auto net = NetnsPair::Create({.addressA = "10.9.0.1/24"}, &error);
    ASSERT_TRUE(net) << error;
    ASSERT_TRUE(NetnsPair::Ip(net->nsA(), {"addr", "add", "10.9.1.7/16", "dev", net->ifA()}));
    ASSERT_TRUE(NetnsPair::Ip(net->nsA(), {"route", "add", "default", "via", "10.9.0.254"}));
    std::optional<kelmora::platform::AdapterLookup> a, b;
    NetnsPair::RunIn(net->nsA(), [&] {
        auto table = kelmora::platform::ReadAdapterTable();
        a = kelmora::platform::LookupAdapter(table, "{" + net->ifA() + "}");
        b = kelmora::platform::LookupAdapter(table, "{lo}");
    });
    ASSERT_TRUE(a);
    EXPECT_EQ(a->ip, "10.9.1.7");  // the last address listed
    EXPECT_EQ(a->mask, "255.255.0.0");
    EXPECT_EQ(a->gateway, "10.9.0.254");
    auto mac = net->macA();
    EXPECT_EQ(a->hardwareAddress, std::vector<uint8_t>(mac.begin(), mac.end()));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->gateway, "N/A");
}

TEST(CaptureAdaptersInNamespace, ComboListsTheVethEndButNotLoopback) {
    KELMORA_REQUIRE_ROOT();
    std::string error;
    auto net = NetnsPair::Create({.addressA = "10.9.0.1/24"}, &error);
    ASSERT_TRUE(net) << error;
    std::optional<std::vector<kelmora::app::CaptureAdapter>> adapters;
    NetnsPair::RunIn(net->nsA(), [&] { adapters = kelmora::app::FindAllCaptureAdapters(); });
    ASSERT_TRUE(adapters);
    auto entries = kelmora::app::ComboEntries(*adapters);
    EXPECT_NE(std::find(entries.begin(), entries.end(), net->ifA()), entries.end())
        << "the veth end has no description, so the combo shows its name";
    EXPECT_EQ(std::find(entries.begin(), entries.end(), "lo"), entries.end());
    for (const auto& a : *adapters) {
        if (a.name == net->ifA()) {
            EXPECT_EQ(kelmora::app::SystemNameOf(a), "{" + net->ifA() + "}");
        }
    }
}

}  // namespace
