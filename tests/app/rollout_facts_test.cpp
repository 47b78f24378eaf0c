// The rollout facts query over the copy-data bus, in one process: the window
// runs on the offscreen platform with a recorded scan engine, a sibling on a
// thread of its own asks with code 140 and listens for 141 under its own
// title, the device map holds a small plant, and the built-in TFTP server
// serves 127.0.0.1. Also the auto stop, which waits while a rollout is
// followed.
#include "core/rollout_facts.h"
#include "app/copydata_records.h"
#include "app/rollout_facts_source.h"
#include "app/veyradlg.h"
#include "devlink/device_map.h"
#include "devlink/device_protocol.h"
#include "platform/copydata_bus.h"
#include "test_util.h"
#include "tftp/tftp_service.h"

#include <QApplication>
#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace kelmora;
using namespace std::chrono_literals;
using app::CveyraDlg;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

struct Device {
    std::array<uint8_t, 6> mac;
    std::array<uint8_t, 4> ip;
    std::string model, version, location;
    uint32_t ringRole = 0;   // 1 master, 2 member
    uint8_t ringNoWire = 0;  // the list shows it + 1
    uint8_t ringOrder = 0;
    std::array<uint8_t, 4> portA{}, portB{};  // spare, B flag, link, port - 1
    int32_t deviceType = devlink::kDeviceTypeLink;
};

void Store(const Device& d) {
    devlink::SharedMeomory_t r;
    std::memset(&r, 0, sizeof r);
    std::memset(r.frameHead, 0xFF, 6);
    std::memcpy(r.frameHead + 6, d.mac.data(), 6);
    uint8_t* info = r.info;
    std::memcpy(info + devlink::kOffModel, d.model.data(), d.model.size());
    std::memcpy(info + devlink::kOffVersion, d.version.data(), d.version.size());
    std::memcpy(info + devlink::kOffIpAddr, d.ip.data(), 4);
    std::memcpy(info + devlink::kOffLocation, d.location.data(), d.location.size());
    devlink::WriteBe32(info + devlink::kOffRingRole, d.ringRole);
    std::memcpy(info + devlink::kOffRingPortA, d.portA.data(), 4);
    std::memcpy(info + devlink::kOffRingPortB, d.portB.data(), 4);
    info[devlink::kOffRingNo] = d.ringNoWire;
    info[devlink::kOffRingOrder] = d.ringOrder;
    r.lastSeen = std::time(nullptr);
    r.deviceType = d.deviceType;
    devlink::CreateDeviceMap()->StoreRecord(r);
}

// Ring 1: a master that blocks its port A, and a member; one switch outside
// rings; one device found over UDP, which a rollout leaves out.
const Device kMaster{{0x02, 0x4B, 0x4D, 0, 0, 0x01},
                     {10, 9, 0, 101},
                     "KM-R16",
                     "3.1.4",
                     "Hall 1 cabinet",
                     1,
                     0,
                     1,
                     {0, 1, 1, 14},
                     {0, 0, 1, 15}};
const Device kMember{{0x02, 0x4B, 0x4D, 0, 0, 0x02},
                     {10, 9, 0, 102},
                     "KM-R8",
                     "3.1.4",
                     "Hall 1 press",
                     2,
                     0,
                     2,
                     {0, 0, 1, 6},
                     {0, 0, 0, 7}};
const Device kLone{{0x02, 0x4B, 0x4D, 0, 0, 0x03}, {10, 9, 0, 103}, "KM-A4", "2.0.1", "Gate"};
const Device kUdp{
    {0x02, 0x4B, 0x4D, 0, 0, 0x04}, {10, 9, 0, 104}, "Tarvex-8", "1.0", "", 0, 0, 0, {}, {},
    devlink::kDeviceTypeUdp};

// What the window asked of the scan engine.
struct Engine {
    bool threadRunning = false;
    int probes = 0;
    app::WindowOperations Operations() {
        app::WindowOperations ops;
        ops.openScanSession = [](int) { return 0; };
        ops.startReceiveThread = [this] {
            threadRunning = true;
            return 0;
        };
        ops.stopPending = [] { return false; };
        ops.receiveThreadRunning = [this] { return threadRunning; };
        ops.receiveThreadHandleHeld = [this] { return threadRunning; };
        ops.sendProbe = [this] {
            ++probes;
            return 0;
        };
        ops.sendStatusPoll = [] {};
        ops.deleteScanStopSession = [this] {
            threadRunning = false;
            return 0;
        };
        ops.specificStopPending = [] { return false; };
        ops.specificInit = [](int, uint8_t*, size_t) { return -1; };
        ops.specificStartReceiver = [] { return -1; };
        ops.specificSendProbe = [] { return 0; };
        ops.specificReceiverExists = [] { return false; };
        ops.specificStop = [] {};
        ops.tftpStart = [] { return std::string(); };
        ops.tftpListenProblem = [] { return std::string(); };
        ops.tftpFolderProblem = [] { return std::string(); };
        return ops;
    }
};

std::string UniqueTitle(const char* what) {
    static int counter = 0;
    return std::string("test-") + what + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(++counter);
}

// A sibling on a thread of its own: listens as `title`, sends one message
// to the window and returns the 141 replies that came while it waited for
// the answer (the window sends them before it answers). The window thread
// runs its event loop meanwhile.
std::vector<std::string> Ask(const std::string& window, const std::string& title,
                             const std::string& payload) {
    auto done = std::async(std::launch::async, [&] {
        std::vector<std::string> replies;
        auto server = platform::CopyDataServer::Listen(
            title, [&](uint32_t, uint32_t code, const uint8_t* p, size_t n) -> int64_t {
                if (code == core::MSG_ROLLOUT_FACTS_REPLY)
                    replies.emplace_back(reinterpret_cast<const char*>(p), n);
                return 0;
            });
        EXPECT_TRUE(server);
        auto r = platform::SendCopyData(window, core::MSG_ROLLOUT_FACTS,
                                        reinterpret_cast<const uint8_t*>(payload.data()),
                                        payload.size());
        EXPECT_EQ(r.status, platform::SendStatus::kOk);
        EXPECT_EQ(r.answer, 0);
        return replies;
    });
    while (done.wait_for(0ms) != std::future_status::ready)
        QTest::qWait(5);
    return done.get();
}

std::string Query(const std::string& replyTo, std::vector<std::string> macs = {},
                  uint64_t since = 0, bool scanNow = false) {
    return core::EncodeFactsQuery({replyTo, std::move(macs), since, scanNow});
}

const core::RolloutDeviceFacts* Find(const core::RolloutFacts& f, const std::string& mac) {
    for (const auto& d : f.devices)
        if (d.mac == mac)
            return &d;
    return nullptr;
}

std::vector<std::string> Macs(const core::RolloutFacts& f) {
    std::vector<std::string> out;
    for (const auto& d : f.devices)
        out.push_back(d.mac);
    std::sort(out.begin(), out.end());
    return out;
}

class RolloutFactsWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A bus folder of this test's own (the titles are unique as well).
        runtime_ = new tftp::test::TempDir;
        ::chmod(runtime_->path().c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime_->str().c_str(), 1);
        ::setenv("KELMORA_HOME", runtime_->str().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (runtime_->path() / "config").c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete runtime_;
        runtime_ = nullptr;
    }
    void SetUp() override {
        app::NoteFactsQuery(-1);
        app::HoldAutoStop(false);
        // A turn taken by an earlier test is over.
        std::this_thread::sleep_for(std::chrono::duration<double>(app::kScanSoonSpacingSec));
    }
    void TearDown() override { window_.reset(); }

    void Open(std::function<std::chrono::system_clock::time_point()> clock = nullptr,
              std::function<std::chrono::steady_clock::time_point()> steadyClock = nullptr) {
        CveyraDlg::Options o;
        o.commandLine = "h";
        o.title = UniqueTitle("rollout-window");
        o.messageBox = std::make_shared<app::RecordingMessageBox>();
        o.operations = engine_.Operations();
        o.enumerateAdapters = [] {
            return std::optional(std::vector<app::CaptureAdapter>{{"eth1", "Intel", false, true}});
        };
        o.readAdapterTable = [] {
            platform::AdapterEntry e;
            e.name = "{eth1}";
            e.description = "eth1";
            e.hardwareAddress = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
            e.addresses = {{"10.9.0.1", "255.255.255.0"}};
            return std::vector<platform::AdapterEntry>{e};
        };
        o.clock = std::move(clock);
        o.steadyClock = std::move(steadyClock);
        title_ = o.title;
        window_ = std::make_unique<CveyraDlg>(o);
    }
    const std::string& title() const { return title_; }

    // The one reply to a query, decoded on this process's clock.
    core::RolloutFacts Reply(const std::string& payload, const std::string& as) {
        auto replies = Ask(title(), as, payload);
        EXPECT_EQ(replies.size(), 1u);
        if (replies.empty())
            return {};
        EXPECT_LT(replies[0].size(), platform::kCopyDataMaxPayload);
        auto f = core::DecodeFacts(replies[0], core::SteadySeconds());
        EXPECT_TRUE(f);
        return f ? *f : core::RolloutFacts{};
    }

    static inline tftp::test::TempDir* runtime_ = nullptr;
    Engine engine_;
    std::unique_ptr<CveyraDlg> window_;
    std::string title_;
};

// The built-in server, once per process, on 127.0.0.1 with the images of
// the test's own folder.
uint16_t StartBuiltInServer(const fs::path& folder) {
    static uint16_t port = 0;
    if (port != 0)
        return port;
    port = tftp::test::FreeUdpPort();
    fs::create_directories(folder / "fw");
    fs::create_directories(folder / "log");
    tftp::test::WriteFile(folder / "srv.ini",
                          "[LISTEN-ON]\n127.0.0.1:" + std::to_string(port) + "\n");
    tftp::TftpStartOptions o;
    o.server.files = tftp::MakeTftpFileNames(folder.string(), "srv");
    o.server.namePrefix = "test-" + std::to_string(::getpid()) + "-";
    o.server.out = [](std::string_view) {};
    o.io.out = [](std::string_view) {};
    o.stopInstalledService = false;
    EXPECT_EQ(tftp::TftpStart(o), tftp::TftpStartResult::Started);
    tftp::SetFirmwareDirectory((folder / "fw").string() + "/");
    EXPECT_TRUE(tftp::RunningTftpServer()->WaitReady(5s));
    return port;
}

// Reads a file in lock-step; true when it came whole.
bool Fetch(uint16_t port, const std::string& name) {
    tftp::test::RawClient c;
    c.SendTo(port, tftp::test::Request(tftp::kRrq, {name, "octet"}));
    for (uint16_t block = 1;; ++block) {
        auto d = c.Receive();
        if (!d || d->opcode() != tftp::kData || d->number() != block)
            return false;
        c.Ack(block);
        if (d->bytes.size() < 516)
            return true;
    }
}

TEST_F(RolloutFactsWindow, QueryGetsTheDevicesAndTransfersAtTheNamedTitle) {
    Open();
    engine_.threadRunning = true;
    const uint16_t port = StartBuiltInServer(runtime_->path());
    tftp::test::WriteFile(runtime_->path() / "fw" / "image.bin", std::string(1300, 'i'));
    const uint64_t before = tftp::BuiltInTransferJournal()->LastSeq();
    ASSERT_TRUE(Fetch(port, "image.bin"));
    tftp::test::RawClient missing;
    missing.SendTo(port, tftp::test::Request(tftp::kRrq, {"fw/none.bin", "octet"}));
    ASSERT_TRUE(missing.Receive());

    // Stored apart by a known time: the facts tell them apart finer than
    // the whole seconds of the device record.
    const double t0 = core::SteadySeconds();
    Store(kMaster);
    std::this_thread::sleep_for(300ms);
    Store(kMember);
    const double t1 = core::SteadySeconds();
    Store(kLone);
    Store(kUdp);

    const std::string as = UniqueTitle("rollout-sibling");
    core::RolloutFacts f;
    // The server's end records come as each request ends.
    auto ends = [&] {
        return std::count_if(f.transfers.begin(), f.transfers.end(),
                             [](const core::RolloutTransfer& t) { return t.ended; });
    };
    for (int i = 0; i < 100 && ends() < 2; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(20ms);
        f = Reply(Query(as, {}, before), as);
    }
    EXPECT_TRUE(f.scanning);
    EXPECT_EQ(Macs(f), (std::vector<std::string>{"02-4B-4D-00-00-01", "02-4B-4D-00-00-02",
                                                 "02-4B-4D-00-00-03"}));
    const core::RolloutDeviceFacts* m = Find(f, "02-4B-4D-00-00-01");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->ip, "10.9.0.101");
    EXPECT_EQ(m->model, "KM-R16");
    EXPECT_EQ(m->version, "3.1.4");
    EXPECT_EQ(m->location, "Hall 1 cabinet");
    EXPECT_EQ(m->ringRole, 1u);
    EXPECT_EQ(m->ringNo, 1);
    EXPECT_EQ(m->ringOrder, 1);
    EXPECT_TRUE(m->portALink && m->portBLink);
    EXPECT_TRUE(m->portABlocking);
    EXPECT_FALSE(m->portBBlocking);
    const core::RolloutDeviceFacts* s = Find(f, "02-4B-4D-00-00-02");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ringRole, 2u);
    EXPECT_TRUE(s->portALink);
    EXPECT_FALSE(s->portBLink);
    EXPECT_GE(m->heardSec, t0 - 0.5);
    EXPECT_GE(s->heardSec - m->heardSec, 0.29);
    EXPECT_LE(s->heardSec - m->heardSec, t1 - t0 + 0.01);
    EXPECT_FALSE(Find(f, "02-4B-4D-00-00-03")->InRing());

    // The read: taken, then complete; the missing file refused in words.
    const core::RolloutTransfer* done = nullptr;
    const core::RolloutTransfer* refused = nullptr;
    for (const auto& t : f.transfers) {
        EXPECT_GT(t.seq, before);
        EXPECT_EQ(t.client, "127.0.0.1");
        if (t.file == "image.bin" && t.ended)
            done = &t;
        if (t.file == "fw/none.bin" && t.ended)
            refused = &t;
    }
    ASSERT_TRUE(done && refused);
    EXPECT_TRUE(done->complete);
    EXPECT_EQ(done->bytes, 1300u);
    EXPECT_EQ(done->total, 1300u);
    EXPECT_EQ(done->blocks, 3u);
    EXPECT_EQ(done->blockCount, 3u);
    EXPECT_FALSE(refused->complete);
    EXPECT_EQ(refused->reason, "File not found or No Access");
    EXPECT_LE(done->atSec, core::SteadySeconds());
    EXPECT_EQ(f.nextSeq, f.transfers.back().seq);

    // Asked from there on: nothing new.
    core::RolloutFacts again = Reply(Query(as, {}, f.nextSeq), as);
    EXPECT_TRUE(again.transfers.empty());
    EXPECT_EQ(again.nextSeq, f.nextSeq);

    // A ring member brings its ring; a device outside rings comes alone.
    EXPECT_EQ(Macs(Reply(Query(as, {"02:4b:4d:00:00:02"}, f.nextSeq), as)),
              (std::vector<std::string>{"02-4B-4D-00-00-01", "02-4B-4D-00-00-02"}));
    EXPECT_EQ(Macs(Reply(Query(as, {"02-4B-4D-00-00-03", "02-4B-4D-00-00-04"}, f.nextSeq), as)),
              (std::vector<std::string>{"02-4B-4D-00-00-03"}));
}

TEST_F(RolloutFactsWindow, PayloadThatIsNoQueryGetsNothing) {
    Open();
    const std::string as = UniqueTitle("rollout-sibling");
    for (const std::string& payload :
         {std::string("not json"), std::string("{}"), json{{"reply_to", 5}}.dump(),
          json{{"macs", {"02-4B-4D-00-00-01"}}}.dump(), std::string("\0\xFF{", 3), std::string()}) {
        EXPECT_TRUE(Ask(title(), as, payload).empty()) << payload;
    }
    // A query that ends with a zero byte, as a C sender writes it, is answered.
    std::string zeroEnded = Query(as) + std::string(1, '\0');
    EXPECT_EQ(Ask(title(), as, zeroEnded).size(), 1u);
    // Whatever the query names as its title is just a window to send to:
    // none there, nothing happens.
    EXPECT_TRUE(Ask(title(), as, Query(UniqueTitle("nobody"))).empty());
}

// The bus takes at most 1 MiB: a reply with more transfers than fit keeps the
// oldest, and the next queries go on from where it stopped until caught up.
TEST_F(RolloutFactsWindow, LongTransferListsComeInPartsUnderTheBusLimit) {
    Open();
    auto journal = tftp::BuiltInTransferJournal();
    const uint64_t before = journal->LastSeq();
    for (int i = 0; i < 8000; ++i) {
        tftp::TransferRecord r;
        r.client = htonl(0x0A090065);
        r.file = std::string(200, 'f') + std::to_string(i);
        r.ended = true;
        r.reason = std::string(50, 'r');
        journal->Publish(r);
    }
    const uint64_t last = journal->LastSeq();
    const std::string as = UniqueTitle("rollout-sibling");
    uint64_t since = before;
    std::vector<uint64_t> seqs;
    int replies = 0;
    while (since < last && replies < 20) {
        auto got = Ask(title(), as, Query(as, {}, since));
        ASSERT_EQ(got.size(), 1u);
        ++replies;
        EXPECT_LE(got[0].size(), 768u * 1024);
        auto f = core::DecodeFacts(got[0], 0);
        ASSERT_TRUE(f);
        for (const auto& t : f->transfers)
            seqs.push_back(t.seq);
        ASSERT_GT(f->nextSeq, since);
        since = f->nextSeq;
    }
    EXPECT_GT(replies, 1);
    ASSERT_EQ(seqs.size(), last - before);
    for (size_t i = 0; i < seqs.size(); ++i)
        EXPECT_EQ(seqs[i], before + 1 + i);
}

TEST_F(RolloutFactsWindow, ScanNowSendsAtMostOneRequestEveryHalfSecond) {
    Open();
    const std::string as = UniqueTitle("rollout-sibling");
    // No scan: nothing to send on.
    Ask(title(), as, Query(as, {}, 0, true));
    EXPECT_EQ(engine_.probes, 0);

    engine_.threadRunning = true;
    Ask(title(), as, Query(as, {}, 0, false));
    EXPECT_EQ(engine_.probes, 0);
    Ask(title(), as, Query(as, {}, 0, true));
    Ask(title(), as, Query(as, {}, 0, true));
    EXPECT_EQ(engine_.probes, 1);
    // The dialog's requests share the turn.
    EXPECT_FALSE(app::TakeScanSoonTurn(core::SteadySeconds()));
    std::this_thread::sleep_for(std::chrono::duration<double>(app::kScanSoonSpacingSec));
    Ask(title(), as, Query(as, {}, 0, true));
    EXPECT_EQ(engine_.probes, 2);
}

// Auto stop after 20 s (the default): with a 3 s interval it is due on the
// tick at 21 s. It waits while a sibling asks for the facts or the dialog
// holds it, and comes at the next tick once neither does.
TEST_F(RolloutFactsWindow, AutoStopWaitsWhileARolloutIsFollowed) {
    int64_t clockMs = 1'700'000'000'000;
    Open([&] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(clockMs)); },
         [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clockMs)); });
    auto* combo = window_->findChild<QComboBox*>(QString::number(CveyraDlg::IDC_INTERFACE));
    ASSERT_TRUE(combo);
    combo->setCurrentIndex(combo->findText(QStringLiteral("Intel")));
    window_->OnSelchangeInterface();
    int64_t start = clockMs;
    auto tickAt = [&](int seconds) {
        clockMs = start + seconds * 1000;
        window_->OnTimer(2);
        return window_->TimerRunning(1);  // still scanning
    };
    const std::string query = Query(UniqueTitle("nobody"));
    auto ask = [&] {
        window_->OnCopyData(0, core::MSG_ROLLOUT_FACTS,
                            reinterpret_cast<const uint8_t*>(query.data()), query.size());
    };

    // Followed by queries.
    window_->OnScanButton();
    ASSERT_TRUE(window_->TimerRunning(1));
    ask();
    EXPECT_TRUE(tickAt(21));
    ask();
    EXPECT_TRUE(tickAt(24));
    // The last query was 6 s ago: no longer followed.
    app::NoteFactsQuery(core::SteadySeconds() - 6);
    EXPECT_FALSE(tickAt(27));
    EXPECT_FALSE(window_->bScanning);

    // Held by the dialog.
    start = clockMs;
    window_->OnScanButton();
    ASSERT_TRUE(window_->TimerRunning(1));
    app::HoldAutoStop(true);
    EXPECT_TRUE(tickAt(21));
    EXPECT_TRUE(tickAt(60));
    app::HoldAutoStop(false);
    EXPECT_FALSE(tickAt(63));
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
