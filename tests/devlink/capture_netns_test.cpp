// The capture session and the receive thread on a real link: a veth pair in
// private network namespaces, the engine on side A and a raw AF_PACKET socket
// on side B as the devices' end.
#include "devlink/device_commands.h"
#include "devlink/device_map.h"
#include "devlink/scan_engine.h"
#include "frame_bytes.h"
#include "netns.h"
#include "wait_for.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace kelmora::devlink;
using kelmora::devlink::test::AnswerFrame;
using kelmora::netns::NetnsPair;
using Clock = std::chrono::steady_clock;

namespace {

using kelmora::netns::WaitFor;

// Puts the low 24 bits of n into the last three bytes, high byte first, so different n below 2^24
// give different devices. For n = 1599, which is 0x63F, the result ends in 00 06 3F. The leading
// 0x02 marks a locally administered unicast address.
std::array<uint8_t, 6> DeviceMac(unsigned n) {
    return {0x02, 0xD0, 0x00, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
}

class CaptureNet : public ::testing::Test {
  protected:
    void SetUp() override {
        KELMORA_REQUIRE_ROOT();
        std::string error;
        net_ = NetnsPair::Create({}, &error);
        ASSERT_TRUE(net_) << error;
        home_ = std::filesystem::temp_directory_path() /
                ("kelmora-capture-" + std::to_string(getpid()));
        std::filesystem::create_directories(home_);
        setenv("KELMORA_HOME", home_.c_str(), 1);
        OpenPeer();
        ASSERT_GE(peer_, 0);
        CreateDeviceMap();  // as the main window does at its start
        pcMac_ = net_->macA();
        SetSessionAdapter(net_->ifA(), pcMac_.data(), "10.0.0.1");
        SetStatusAnswerSink([this](const std::array<uint8_t, kStatusAnswerRecordSize>& r) {
            std::lock_guard lock(statusLock_);
            status_.push_back(r);
        });
    }

    // Stops the session first: the receive thread may still be using the sink, which refers to
    // this object, and the device map, so neither may go before the thread has ended. This also
    // runs when SetUp gave up early, hence the checks of net_ and peer_.
    void TearDown() override {
        if (net_) {
            NetnsPair::RunIn(net_->nsA(), [] { DeleteScanStopSession(); });
        }
        SetStatusAnswerSink({});
        DestroyDeviceMap();
        g_pAdapter.clear();
        if (peer_ >= 0) {
            close(peer_);
        }
        unsetenv("KELMORA_HOME");
        std::filesystem::remove_all(home_);
    }

    // The devices' end: a raw socket on ifB (again after the link was made anew).
    void OpenPeer() {
        if (peer_ >= 0) {
            close(peer_);
        }
        NetnsPair::RunIn(net_->nsB(), [&] {
            peer_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
            sockaddr_ll addr{};
            addr.sll_family = AF_PACKET;
            addr.sll_protocol = htons(ETH_P_ALL);
            addr.sll_ifindex = int(if_nametoindex(net_->ifB().c_str()));
            if (peer_ >= 0 && bind(peer_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                close(peer_);
                peer_ = -1;
            }
        });
    }

    // Runs the engine side of a test inside namespace A.
    void OnSideA(const std::function<void()>& body) {
        // A failed check inside body ends only body, and one here leaves only this helper; the
        // calling test goes on. Whatever a test needs from the engine has to be checked again
        // after the call.
        ASSERT_TRUE(NetnsPair::RunIn(net_->nsA(), body));
    }

    // The socket is raw, so the frame includes its Ethernet header and goes out as it stands.
    void PeerSend(const std::vector<uint8_t>& frame) {
        ASSERT_EQ(send(peer_, frame.data(), frame.size(), 0), ssize_t(frame.size()));
    }

    // The next frame of EtherType 0x8A90 the peer hears, or empty.
    std::vector<uint8_t> PeerReceive() {
        pollfd pfd{peer_, POLLIN, 0};
        uint8_t buf[2048];
        // Each wait lasts up to 2 s, and other traffic on the link, which ETH_P_ALL also delivers,
        // starts a new one. An empty result thus means 2 s of silence or a failed poll.
        while (poll(&pfd, 1, 2000) == 1) {
            const ssize_t n = recv(peer_, buf, sizeof buf, 0);
            // The EtherType sits in bytes 12 and 13 of the 14-byte header. Testing the length
            // first also covers a recv that returned -1.
            if (n >= 14 && buf[12] == 0x8A && buf[13] == 0x90) {
                return {buf, buf + n};
            }
        }
        return {};
    }

    std::vector<uint8_t> DeviceAnswer(unsigned n, uint32_t command = SCAN_REP) {
        const auto mac = DeviceMac(n);
        return AnswerFrame(pcMac_.data(), mac.data(), command);
    }

    size_t MapCount() { return g_pDeviceMap ? g_pDeviceMap->Count() : 0; }
    // The map is keyed by the text form of the MAC, so the lookup has to go through MacText.
    bool InMap(unsigned n) {
        const auto mac = DeviceMac(n);
        return g_pDeviceMap && g_pDeviceMap->Find(MacText(mac.data()));
    }

    std::unique_ptr<NetnsPair> net_;
    std::filesystem::path home_;
    // The value -1 means not open; TearDown closes only a descriptor that is 0 or more.
    int peer_ = -1;
    std::array<uint8_t, 6> pcMac_{};
    // Guards status_, which the receive thread appends to.
    std::mutex statusLock_;
    std::vector<std::array<uint8_t, kStatusAnswerRecordSize>> status_;
};

// In mode 0 the ordering flag wins over badpacket: with both set the command is SCAN_ORDER_REQ.
// Mode 1 uses its own command although ordering is set, and mode 2 sends command 0.
TEST_F(CaptureNet, ProbeCommandFollowsModeAndFlagsAndLeavesByteForByte) {
    struct Case {
        const char* ini;
        int mode;
        uint32_t command;
    } cases[] = {
        {"", 0, SCAN_REQ},
        {"[SCANOPTION]\nbadpacket=1\n", 0, SCAN_BADPKT_REQ},
        {"[RINGSTATE]\nordering=1\n[SCANOPTION]\nbadpacket=1\n", 0, SCAN_ORDER_REQ},
        {"[RINGSTATE]\nordering=1\n", 1, MANAGER_UPDATE_FW_BK_REQ},
        {"", 2, 0},
    };
    for (const Case& c : cases) {
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the session opens. Opening it also empties the file, and no flag of the case
        // before remains.
        std::ofstream(home_ / "scanconfig.ini") << c.ini;
        // Each case opens a session over the one still open from the case before; only the last is
        // closed explicitly, after the loop.
        OnSideA([&] { ASSERT_EQ(OpenScanSession(c.mode), kOk); });
        uint8_t expected[kProbeFrameSize];
        BuildScanRequest(expected, c.command, pcMac_.data());
        // The frame is ready once the session is open, before anything is sent. Comparing it here
        // and again as heard by the peer tells a wrongly built frame from one changed on its way
        // out.
        EXPECT_EQ(std::memcmp(g_probeFrame, expected, sizeof expected), 0) << c.ini << c.mode;
        EXPECT_EQ(SendProbe(), kOk);
        const auto heard = PeerReceive();
        EXPECT_EQ(heard, std::vector<uint8_t>(expected, expected + sizeof expected));
    }
    CloseScanSession();
}

// Every failed open has its own code and must leave no handle behind, since the other tests take a
// null g_hCapture as the sign of a closed session.
TEST_F(CaptureNet, OpenFailuresReportTheirCodes) {
    OnSideA([&] {
        g_pAdapter = "kvnosuchif";
        EXPECT_EQ(OpenScanSession(0), kErrOpen);
        EXPECT_EQ(g_hCapture, nullptr);
        // A tun device has no Ethernet header (link type raw IP).
        const std::string tun = "kt" + std::to_string(getpid());
        // Linux allows 15 characters in an interface name; "kt" and a process id of up to seven
        // digits stay within that.
        ASSERT_TRUE(NetnsPair::Ip(net_->nsA(), {"tuntap", "add", "dev", tun, "mode", "tun"}));
        NetnsPair::Ip(net_->nsA(), {"link", "set", tun, "up"});
        g_pAdapter = tun;
        EXPECT_EQ(OpenScanSession(0), kErrNotEthernet);
        EXPECT_EQ(g_hCapture, nullptr);
        g_pAdapter.clear();
        EXPECT_EQ(OpenScanSession(0), kErrStopOrNoAdapter);
    });
}

// Frames that must not be stored go out first and a storable one last. Arrival of the last then
// shows that the others have been dealt with, so their absence can be checked without a sleep.
TEST_F(CaptureNet, ReceiveThreadStoresAnswersOnlyFromDevicesOfTheProtocol) {
    OnSideA([&] {
        ASSERT_EQ(OpenScanSession(0), kOk);
        ASSERT_EQ(StartReceiveThread(), kOk);
    });
    ASSERT_TRUE(ReceiveThreadRunning());

    // The PC adapter's own MAC as source: a frame the PC itself sent.
    auto own = AnswerFrame(pcMac_.data(), pcMac_.data(), SCAN_REP);
    PeerSend(own);
    // A valid answer in another EtherType.
    auto otherType = DeviceAnswer(2);
    otherType[12] = 0x88;
    otherType[13] = 0xB5;
    PeerSend(otherType);
    // A reply with a matching EtherType, but to another command than a scan, must not add a
    // device.
    PeerSend(DeviceAnswer(3, IP_SET_REP));
    auto longAnswer = DeviceAnswer(4);
    longAnswer[21] = 157;  // length field 157
    PeerSend(longAnswer);
    auto status = DeviceAnswer(5, FW_STATUS_REP);
    status[14 + 40] = 0xA0;  // status word 0xA0000002
    status[14 + 43] = 0x02;
    PeerSend(status);
    PeerSend(DeviceAnswer(1, SCAN_ORDER_REP));
    PeerSend(DeviceAnswer(6, MANAGER_UPDATE_FW_BK_REP));  // sent last: the others came first

    // Frames keep their order on the link and one thread reads them, so with device 6 in the map
    // the six frames before it have been handled.
    ASSERT_TRUE(WaitFor([&] { return InMap(6); }, std::chrono::seconds(3)));
    EXPECT_TRUE(InMap(1));
    // Devices 1 and 6 only: the count rules out the PC itself and devices 2 to 5 at once.
    EXPECT_EQ(MapCount(), 2u);
    EXPECT_FALSE(g_pDeviceMap->Find(MacText(pcMac_.data())));
    const auto stored = g_pDeviceMap->Find(MacText(DeviceMac(1).data()));
    ASSERT_TRUE(stored);
    const auto sent = DeviceAnswer(1, SCAN_ORDER_REP);
    EXPECT_EQ(std::memcmp(stored->frameHead, sent.data(), 170), 0);
    // The unary plus promotes the value to int, so a failure prints a number and not a character.
    EXPECT_EQ(+stored->deviceType, kDeviceTypeLink);

    std::lock_guard lock(statusLock_);
    // Of the seven frames only the FW_STATUS_REP of device 5 may reach the sink; it did not enter
    // the map either.
    ASSERT_EQ(status_.size(), 1u);
    EXPECT_EQ(std::memcmp(status_[0].data(), status.data(), kStatusAnswerRecordSize), 0);
}

// The second round shows that a stop leaves the globals fit for a new session: thread ended, its
// handle given up, capture closed and the stop flag back at 0.
TEST_F(CaptureNet, StopWakesTheThreadAtOnceAndTheEngineStartsAgain) {
    for (int round = 0; round < 2; ++round) {
        OnSideA([&] {
            ASSERT_EQ(OpenScanSession(0), kOk);
            ASSERT_EQ(StartReceiveThread(), kOk);
        });
        PeerSend(DeviceAnswer(10 + round));
        ASSERT_TRUE(WaitFor([&] { return InMap(10 + round); }, std::chrono::seconds(3)));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // thread back in its wait
        const auto start = Clock::now();
        EXPECT_EQ(DeleteScanStopSession(), 0);
        const auto took = Clock::now() - start;
        // Without the wake-up the thread would notice the stop only after its
        // 2 s read time-out.
        EXPECT_LT(took, std::chrono::milliseconds(1000));
        EXPECT_FALSE(ReceiveThreadRunning());
        EXPECT_FALSE(ReceiveThreadHandleHeld());
        EXPECT_EQ(g_hCapture, nullptr);
        EXPECT_EQ(g_bStop.load(), 0);
    }
    // Devices 10 and 11, one from each round.
    EXPECT_EQ(MapCount(), 2u);  // stopping keeps the map
}

// The call has to return -1 instead of joining its own thread, which would never finish. The stop
// request still stands, so the thread ends by itself after the sink returns and releases the
// capture on its way out.
TEST_F(CaptureNet, StopFromTheReceiveThreadItselfFailsWithoutHarm) {
    // A sink that reacts to a status answer by stopping the scan runs on the
    // receive thread, which cannot wait for itself.
    std::atomic<int> result{1};
    // Takes the place of the sink set in SetUp. The starting value 1 of result is neither of the
    // two returns tested here, 0 and -1, so it marks that the sink has not run yet.
    SetStatusAnswerSink([&](const auto&) { result = DeleteScanStopSession(); });
    OnSideA([&] {
        ASSERT_EQ(OpenScanSession(0), kOk);
        ASSERT_EQ(StartReceiveThread(), kOk);
    });
    PeerSend(DeviceAnswer(20, FW_STATUS_REP));
    ASSERT_TRUE(WaitFor([&] { return result != 1; }, std::chrono::seconds(3)));
    EXPECT_EQ(result.load(), -1);
    // The thread still honours the stop once the sink returns.
    ASSERT_TRUE(WaitFor([] { return !ReceiveThreadRunning(); }, std::chrono::seconds(3)));
    EXPECT_EQ(g_hCapture, nullptr);
    EXPECT_EQ(g_bStop.load(), 0);
}

// Entries of a /proc folder: threads of /proc/self/task, descriptors of /proc/self/fd.
size_t CountEntries(const char* folder) {
    size_t n = 0;
    // A folder that cannot be opened counts as 0 entries.
    if (DIR* d = opendir(folder)) {
        while (dirent* e = readdir(d)) {
            // Skips "." and "..". For /proc/self/fd the descriptor opened for this very reading is
            // counted too; it is there in every count, so comparing two counts is not affected.
            n += e->d_name[0] != '.';
        }
        closedir(d);
    }
    return n;
}

size_t ThreadCount() {
    return CountEntries("/proc/self/task");
}

// The second start reports kOk like the first, so the return value cannot tell them apart; only
// the number of threads can.
TEST_F(CaptureNet, StartWhileRunningStartsNoSecondThread) {
    OnSideA([&] {
        ASSERT_EQ(OpenScanSession(0), kOk);
        ASSERT_EQ(StartReceiveThread(), kOk);
        const size_t threads = ThreadCount();
        EXPECT_EQ(StartReceiveThread(), kOk);
        EXPECT_EQ(ThreadCount(), threads);
    });
}

size_t OpenDescriptors() {
    return CountEntries("/proc/self/fd");
}

// A sibling may send a scan start (101, 108, 118) while a scan runs: every
// capture handle opened on the way is closed exactly once, whatever order the
// opens, the stop and the thread's end come in. Each handle holds descriptors,
// so a leak or a double close shows in the count.
TEST_F(CaptureNet, RepeatedStartsDuringAScanLeaveNoCaptureOpen) {
    enum class End { Stop, LinkGoneThenStop, LinkGoneThenOpen };
    for (End end : {End::Stop, End::LinkGoneThenStop, End::LinkGoneThenOpen}) {
        SCOPED_TRACE(int(end));
        if (end != End::Stop) {
            std::string error;
            net_.reset();
            net_ = NetnsPair::Create({}, &error);
            ASSERT_TRUE(net_) << error;
            SetSessionAdapter(net_->ifA(), net_->macA().data(), "10.0.0.1");
        }
        // The first cycle creates what lives with the process (the wake-up).
        OnSideA([&] {
            ASSERT_EQ(OpenScanSession(0), kOk);
            ASSERT_EQ(StartReceiveThread(), kOk);
        });
        ASSERT_EQ(DeleteScanStopSession(), 0);
        const size_t before = OpenDescriptors();

        OnSideA([&] {
            for (int start = 0; start < 6; ++start) {
                ASSERT_EQ(OpenScanSession(0), kOk);
                ASSERT_EQ(StartReceiveThread(), kOk);
            }
        });
        if (end != End::Stop) {
            ASSERT_TRUE(NetnsPair::Ip(net_->nsA(), {"link", "del", net_->ifA()}));
            ASSERT_TRUE(WaitFor([] { return CurrentScanLink().down; }, std::chrono::seconds(5)));
            EXPECT_TRUE(ReceiveThreadRunning());  // waits for the link to come back
        }
        if (end == End::LinkGoneThenOpen) {
            OnSideA([&] { EXPECT_EQ(OpenScanSession(0), kErrOpen); });
        }
        EXPECT_EQ(DeleteScanStopSession(), 0);
        EXPECT_EQ(g_hCapture, nullptr);
        EXPECT_EQ(OpenDescriptors(), before);
    }
}

// The scan's link goes away (switched off, the cable's far end gone, the
// adapter removed and made again with a new index): the receive thread stays,
// says "link down", holds the aging, and once the link is back reopens the
// capture on the same name, says "link back", and the scan goes on.
TEST_F(CaptureNet, LostLinkKeepsTheScanAndItResumesWhenTheLinkIsBack) {
    enum class Loss { SwitchedOff, NoCarrier, MadeAnew };
    std::mutex eventsLock;
    std::vector<bool> events;  // down = true
    SetLinkStateSink([&](const ScanLinkState& state) {
        std::lock_guard lock(eventsLock);
        events.push_back(state.down);
    });
    // Switches the adapter off, or its far end for a lost carrier.
    auto setLink = [&](Loss loss, const char* state) {
        const bool far = loss == Loss::NoCarrier;
        return NetnsPair::Ip(far ? net_->nsB() : net_->nsA(),
                             {"link", "set", far ? net_->ifB() : net_->ifA(), state});
    };
    for (Loss loss : {Loss::SwitchedOff, Loss::NoCarrier, Loss::MadeAnew}) {
        SCOPED_TRACE(int(loss));
        {
            std::lock_guard lock(eventsLock);
            events.clear();
        }
        OnSideA([&] {
            ASSERT_EQ(OpenScanSession(0), kOk);
            ASSERT_EQ(StartReceiveThread(), kOk);
        });
        PeerSend(DeviceAnswer(20));
        ASSERT_TRUE(WaitFor([&] { return InMap(20); }, std::chrono::seconds(3)));

        if (loss == Loss::MadeAnew) {
            ASSERT_TRUE(NetnsPair::Ip(net_->nsA(), {"link", "del", net_->ifA()}));
        } else {
            ASSERT_TRUE(setLink(loss, "down"));
        }
        ASSERT_TRUE(WaitFor([] { return CurrentScanLink().down; }, std::chrono::seconds(3)));
        EXPECT_TRUE(ReceiveThreadRunning());
        EXPECT_EQ(CurrentScanLink().adapter, net_->ifA());
        EXPECT_EQ(SendProbe(), kErrSend);
        // No aging while the link is down.
        DeviceSnapshot before;
        g_pDeviceMap->Snapshot(&before);
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        DeviceSnapshot during;
        g_pDeviceMap->Snapshot(&during);
        EXPECT_EQ(+during.at(MacText(DeviceMac(20).data())).ageSec,
                  +before.at(MacText(DeviceMac(20).data())).ageSec);

        if (loss != Loss::MadeAnew) {
            ASSERT_TRUE(setLink(loss, "up"));
        } else {
            char mac[18];
            std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", pcMac_[0], pcMac_[1],
                          pcMac_[2], pcMac_[3], pcMac_[4], pcMac_[5]);
            ASSERT_TRUE(NetnsPair::Ip(
                net_->nsA(), {"link", "add", net_->ifA(), "address", mac, "type", "veth", "peer",
                              "name", net_->ifB(), "netns", net_->nsB()}));
            ASSERT_TRUE(setLink(Loss::SwitchedOff, "up"));
            ASSERT_TRUE(setLink(Loss::NoCarrier, "up"));
            OpenPeer();
            ASSERT_GE(peer_, 0);
        }
        ASSERT_TRUE(WaitFor([] { return !CurrentScanLink().down; }, std::chrono::seconds(5)));
        EXPECT_FALSE(g_pDeviceMap->AgingHeld());
        // The reopened capture sends and receives.
        ASSERT_TRUE(WaitFor([] { return SendProbe() == kOk; }, std::chrono::seconds(2)));
        EXPECT_FALSE(PeerReceive().empty());
        PeerSend(DeviceAnswer(21));
        EXPECT_TRUE(WaitFor([&] { return InMap(21); }, std::chrono::seconds(3)));
        {
            std::lock_guard lock(eventsLock);
            EXPECT_EQ(events, (std::vector<bool>{true, false}));
        }
        EXPECT_EQ(DeleteScanStopSession(), 0);
        EXPECT_EQ(g_hCapture, nullptr);
        EXPECT_FALSE(ReceiveThreadRunning());
    }
    SetLinkStateSink({});
}

// The adapter comes back under its name with another MAC (a veth made again,
// a USB adapter replaced): the scan requests are sent from the new MAC.
TEST_F(CaptureNet, LinkBackWithAnotherMacSendsFromIt) {
    OnSideA([&] {
        ASSERT_EQ(OpenScanSession(0), kOk);
        ASSERT_EQ(StartReceiveThread(), kOk);
    });
    ASSERT_TRUE(NetnsPair::Ip(net_->nsA(), {"link", "del", net_->ifA()}));
    ASSERT_TRUE(WaitFor([] { return CurrentScanLink().down; }, std::chrono::seconds(3)));
    const std::array<uint8_t, 6> newMac = {0x02, 0x5E, 0x11, 0x22, 0x33, 0x44};
    ASSERT_TRUE(NetnsPair::Ip(
        net_->nsA(), {"link", "add", net_->ifA(), "address", "02:5e:11:22:33:44", "type", "veth",
                      "peer", "name", net_->ifB(), "netns", net_->nsB()}));
    ASSERT_TRUE(NetnsPair::Ip(net_->nsA(), {"link", "set", net_->ifA(), "up"}));
    ASSERT_TRUE(NetnsPair::Ip(net_->nsB(), {"link", "set", net_->ifB(), "up"}));
    OpenPeer();
    ASSERT_GE(peer_, 0);
    ASSERT_TRUE(WaitFor([] { return !CurrentScanLink().down; }, std::chrono::seconds(5)));
    EXPECT_EQ(AdapterMac(), newMac);
    ASSERT_EQ(SendProbe(), kOk);
    const std::vector<uint8_t> probe = PeerReceive();
    ASSERT_GE(probe.size(), 14u);
    EXPECT_TRUE(std::equal(newMac.begin(), newMac.end(), probe.begin() + 6));
    PeerSend(DeviceAnswer(22));
    EXPECT_TRUE(WaitFor([&] { return InMap(22); }, std::chrono::seconds(3)));
}

// A stop while the link is down ends the thread at once and leaves nothing.
TEST_F(CaptureNet, StopWhileTheLinkIsDownReleasesEverything) {
    OnSideA([&] {
        ASSERT_EQ(OpenScanSession(0), kOk);
        ASSERT_EQ(StartReceiveThread(), kOk);
    });
    ASSERT_TRUE(NetnsPair::Ip(net_->nsA(), {"link", "del", net_->ifA()}));
    ASSERT_TRUE(WaitFor([] { return CurrentScanLink().down; }, std::chrono::seconds(3)));
    EXPECT_EQ(DeleteScanStopSession(), 0);
    EXPECT_FALSE(ReceiveThreadRunning());
    EXPECT_FALSE(ReceiveThreadHandleHeld());
    EXPECT_EQ(g_hCapture, nullptr);
    EXPECT_EQ(g_bStop.load(), 0);
    EXPECT_FALSE(CurrentScanLink().down);
    EXPECT_FALSE(g_pDeviceMap->AgingHeld());
}

// The 6 s mean 10 ms for each of the 600 frames, so the limit of 3 s cannot be met by a thread
// that pauses after every one.
TEST_F(CaptureNet, BurstOfAnswersIsReadWithoutAPausePerFrame) {
    // One pause per frame would take 6 s for these; draining what waits
    // before pausing takes a fraction of the 3 s packet interval.
    constexpr unsigned kDevices = 600;
    OnSideA([&] {
        ASSERT_EQ(OpenScanSession(0), kOk);
        ASSERT_EQ(StartReceiveThread(), kOk);
    });
    for (unsigned n = 0; n < kDevices; ++n) {
        // Numbers from 1000 to 1599 give 600 different MACs, so the map count equals the number of
        // answers read.
        PeerSend(DeviceAnswer(1000 + n));
    }
    EXPECT_TRUE(WaitFor([&] { return MapCount() == kDevices; }, std::chrono::seconds(3)))
        << MapCount() << " of " << kDevices;
}

}  // namespace

namespace {

// Each command is sent on the session opened at the start and then read back at the peer; the
// offsets are written as 14 for the Ethernet header plus the position in the payload.
TEST_F(CaptureNet, DeviceCommandsSendOnTheOpenSession) {
    OnSideA([&] { ASSERT_EQ(OpenScanSession(0), kOk); });
    const auto device = DeviceMac(7);
    IpSetRecord ip{};
    std::memcpy(ip.deviceMac, device.data(), 6);
    std::memcpy(ip.sourceMac, pcMac_.data(), 6);
    // The record holds addresses as numbers with the first part highest: 0xC0A8010A has to leave
    // as the bytes C0 A8 01 0A, which is 192.168.1.10.
    ip.ip = 0xC0A8010A;
    ip.mask = 0xFFFFFF00;
    ip.gateway = 0xC0A80101;
    EXPECT_EQ(IpSetFromRecord(ip), kOk);
    auto heard = PeerReceive();
    ASSERT_EQ(heard.size(), kIpSetFrameSize);
    EXPECT_EQ(std::memcmp(heard.data(), device.data(), 6), 0);
    const uint8_t expectIp[4] = {0xc0, 0xa8, 0x01, 0x0a};
    EXPECT_EQ(std::memcmp(heard.data() + 14 + 48, expectIp, 4), 0);

    AddrPairRecord pair{};
    std::memcpy(pair.destination, device.data(), 6);
    pair.word[0] = 0x99;
    EXPECT_EQ(SendAddrPair(pair), kOk);
    // Every command is read back before the next is sent, so heard cannot be an earlier frame.
    heard = PeerReceive();
    ASSERT_EQ(heard.size(), kAddrPairFrameSize);
    EXPECT_EQ(std::memcmp(heard.data() + 6, pcMac_.data(), 6), 0);  // from the adapter
    EXPECT_EQ(heard[14 + 28], 0x99);

    auto job = std::make_unique<FwJobRecord>();
    std::memset(job.get(), 0, sizeof *job);
    job->targetCount = 1;
    std::memcpy(job->targets[0], device.data(), 6);
    job->itemCount = 1;
    std::strcpy(job->items[0].fileName, "fw.bin");
    char directory[256] = {};
    EXPECT_EQ(StartFirmwareJob(*job, 5, directory), kOk);
    heard = PeerReceive();
    ASSERT_EQ(heard.size(), 14u + 200u);
    EXPECT_EQ(ReadBe32(heard.data() + 14 + 12), FIMR_SET_REQ);
    EXPECT_EQ(ReadBe32(heard.data() + 14 + 24), 0x0A000001u);  // "10.0.0.1", the PC address
    CloseScanSession();
}

}  // namespace

namespace {

// The MACs of 256 targets take 256 * 6 = 1536 bytes, more than the 1500 bytes of an Ethernet
// payload, so one frame cannot name them all.
TEST_F(CaptureNet, AJobForMoreTargetsThanOneFrameHoldsGoesOutInParts) {
    OnSideA([&] { ASSERT_EQ(OpenScanSession(0), kOk); });
    auto job = std::make_unique<FwJobRecord>();
    std::memset(job.get(), 0, sizeof *job);
    job->targetCount = 256;
    for (unsigned i = 0; i < 256; ++i)
        std::memcpy(job->targets[i], DeviceMac(i).data(), 6);
    job->itemCount = 1;
    std::strcpy(job->items[0].fileName, "image-1.bin");
    char directory[256] = {};
    EXPECT_EQ(StartFirmwareJob(*job, 5, directory), kOk);
    std::set<std::string> named;
    std::set<std::vector<uint8_t>> ids;
    // Reads until the peer has heard nothing for 2 s, so the test does not depend on how many
    // parts are sent or when.
    for (auto heard = PeerReceive(); !heard.empty(); heard = PeerReceive()) {
        EXPECT_LE(heard.size(), kMaxEthernetFrame);
        const uint8_t* p = heard.data() + 14;
        // The length field counts 6 bytes for each target and 8 more: for 200 targets it would
        // hold 1208, and (1208 - 8) / 6 gives 200 again.
        const size_t n = (ReadBe32(p + 36) - 8) / 6;
        // The count is a single byte, which could not express 256 in one request: it would read as
        // 0.
        EXPECT_EQ(p[30], uint8_t(n));
        for (size_t i = 0; i < n; ++i)
            named.insert(MacText(p + 44 + 6 * i));
        // The four bytes from 20 on differ between requests; collecting them in a set shows below
        // that there were two.
        ids.insert(std::vector<uint8_t>(p + 20, p + 24));
        // The item follows the target list, so its place moves with n, and each part has to repeat
        // it in full. The name is read up to its closing zero.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 44 + 6 * n + 8)), "image-1.bin");
    }
    EXPECT_EQ(named.size(), 256u);  // every target, in two requests
    EXPECT_EQ(ids.size(), 2u);
    CloseScanSession();
}

}  // namespace
