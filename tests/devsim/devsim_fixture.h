// The fixture of the namespace tests against veyra-devsim: the scan engine
// on side A, the simulator on side B, its events and control socket in a
// scratch folder. Needs root; without it every test exits 77 (skipped).
#pragma once

#include "answer_builder.h"
#include "control_socket.h"
#include "fleet_file.h"

#include "devlink/capture_session.h"
#include "devlink/device_map.h"
#include "devlink/scan_engine.h"
#include "netns.h"
#include "wait_for.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kelmora::devsim::test_support {

namespace dl = kelmora::devlink;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelmora::netns::NetnsPair;
using kelmora::netns::WaitFor;

class EngineAgainstDevsim : public ::testing::Test {
  protected:
    // Side addresses; none by default (the link layer needs none).
    virtual kelmora::netns::NetnsOptions NetOptions() const { return {}; }

    void SetUp() override {
        KELMORA_REQUIRE_ROOT();
        dir_ = fs::temp_directory_path() / ("kelmora-devsim-test-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // scanconfig.ini is read from here, never from the build folder.
        setenv("KELMORA_HOME", dir_.c_str(), 1);
        std::string error;
        net_ = NetnsPair::Create(NetOptions(), &error);
        ASSERT_TRUE(net_) << error;
        std::lock_guard lock(dl::g_csScan);
        dl::CreateDeviceMap()->Clear();
    }

    void TearDown() override {
        if (net_) {
            dl::DeleteScanStopSession();
            dl::SetStatusAnswerSink({});
            std::lock_guard lock(dl::g_csScan);
            dl::CreateDeviceMap()->Clear();
        }
        net_.reset();  // stops the simulator, removes the namespaces
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Starts veyra-devsim on side B with the fleet text and waits until it
    // listens. `fleet` gets the same devices, parsed here, for comparisons.
    void StartSim(const std::string& fleetText, std::vector<std::string> extra = {}) {
        ASSERT_TRUE(ParseFleetText(fleetText, &fleet_, &parseError_)) << parseError_;
        const fs::path fleetFile = dir_ / "fleet.ini";
        std::ofstream(fleetFile) << fleetText;
        StartSimArgs({"--fleet", fleetFile.string()}, std::move(extra));
    }

    void StartSimArgs(std::vector<std::string> args, std::vector<std::string> extra = {}) {
        events_ = dir_ / "events.jsonl";
        control_ = dir_ / "control.sock";
        std::vector<std::string> argv = {VEYRA_DEVSIM_PATH, "--interface",    net_->ifB(),
                                         "--events-json",   events_.string(), "--control",
                                         control_.string()};
        // Ends by itself should the test process be killed.
        argv.insert(argv.end(), {"--duration", "300"});
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), extra.begin(), extra.end());
        simPid_ = net_->Spawn(net_->nsB(), argv);
        ASSERT_GT(simPid_, 0);
        ASSERT_TRUE(
            WaitFor([&] { return EventsText().find("\"started\"") != std::string::npos; }, 10s))
            << "veyra-devsim did not start";
    }

    void StartScan(int mode, const std::string& scanconfig = "") {
        std::ofstream(dir_ / "scanconfig.ini") << scanconfig;
        int open = -99, start = -99;
        ASSERT_TRUE(NetnsPair::RunIn(net_->nsA(), [&] {
            auto mac = net_->macA();
            dl::SetSessionAdapter(net_->ifA(), mac.data(), "10.9.0.1");
            open = dl::OpenScanSession(mode);
            if (open == 0)
                start = dl::StartReceiveThread();
        }));
        ASSERT_EQ(open, 0);
        ASSERT_EQ(start, 0);
    }

    void StopScan() { ASSERT_EQ(dl::DeleteScanStopSession(), 0); }

    // Probes every 500 ms until the map holds `count` devices.
    static bool ProbeUntilCount(size_t count, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            EXPECT_EQ(dl::SendProbe(), 0);
            if (WaitFor([&] { return MapCount() >= count; }, 500ms))
                return MapCount() == count;
        }
        return false;
    }

    static size_t MapCount() {
        std::lock_guard lock(dl::g_csScan);
        return dl::CreateDeviceMap()->Count();
    }

    static std::optional<dl::SharedMeomory_t> Record(const Mac& mac) {
        std::lock_guard lock(dl::g_csScan);
        return dl::CreateDeviceMap()->Find(FormatMac(mac));
    }

    std::string EventsText() const {
        std::ifstream in(events_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The events of one kind, parsed; lines still being written are skipped.
    std::vector<nlohmann::json> Events(const std::string& kind) const {
        std::vector<nlohmann::json> out;
        std::istringstream in(EventsText());
        for (std::string line; std::getline(in, line);) {
            auto e = nlohmann::json::parse(line, nullptr, false);
            if (!e.is_discarded() && e.value("event", "") == kind)
                out.push_back(std::move(e));
        }
        return out;
    }

    // Ends the simulator with SIGTERM, as Ctrl-C would; its exit status.
    int StopSim() {
        kill(simPid_, SIGTERM);
        return net_->Wait(simPid_);
    }

    std::string Control(const std::string& line) const {
        std::string reply, error;
        EXPECT_TRUE(SendControlLine(control_.string(), line, &reply, &error)) << error;
        return reply;
    }

    Mac PcMac() const {
        Mac m;
        auto a = net_->macA();
        std::memcpy(m.data(), a.data(), 6);
        return m;
    }

    fs::path dir_, events_, control_;
    pid_t simPid_ = -1;
    std::unique_ptr<NetnsPair> net_;
    std::vector<SimDevice> fleet_;
    std::string parseError_;
};

}  // namespace kelmora::devsim::test_support
