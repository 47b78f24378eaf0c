// UDP discovery figures across a veth pair: how much of the first probe
// interval 1,000 specific-type devices need to be in the map (and how many
// answers were lost), side by side with the link-layer engine finding 1,000
// link-layer devices in the same run, and the receiver's stop latency. Prints
// figures; asserts nothing. Needs root (network namespaces).
#include "bench/wait_for_file.h"
#include "devlink/capture_session.h"
#include "devlink/device_map.h"
#include "devlink/scan_engine.h"
#include "netns.h"
#include "udpdisc/specific_engine.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace dl = kelmora::devlink;
namespace ud = kelmora::udpdisc;
namespace fs = std::filesystem;
using kelmora::netns::NetnsPair;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Runs four measurements one after another against a single simulator in the far namespace: the
// UDP engine, a slower reader for comparison, the link-layer engine, and repeated stops of the UDP
// receiver. The first three go through Discover, which empties the shared device map, sends one
// request and polls the map's count while a receiver thread fills it. Each measurement stops its
// receiver before the next one begins, because they store into the same map. Results are gathered
// in vectors and printed at the end; a later measurement that fails to start leaves its vector
// empty or short instead of ending the run.
constexpr int kIntervalSec = 3;  // packetinterval default
// Sets both fleet sections as well as the target and the loss count, so the simulator and the
// figures stay in step.
constexpr int kDevices = 1000;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Holds g_csScan, as the other map accesses here do, because a receiver thread may be storing
// records at the same time.
size_t MapCount() {
    std::lock_guard lock(dl::g_csScan);
    return dl::CreateDeviceMap()->Count();
}

void ClearMap() {
    std::lock_guard lock(dl::g_csScan);
    dl::CreateDeviceMap()->Clear();
}

using kelmora::bench::WaitForFile;

struct Discovery {
    double allInMs = -1;  // -1: not all within the interval
    size_t inMap = 0;     // after one interval
};

// One request at t0, then the map watched for one interval.
Discovery Discover(const std::function<void()>& request) {
    // Without this, devices found in the round before would count at once.
    ClearMap();
    const auto t0 = Clock::now();
    request();
    Discovery d;
    // Watches for the full interval even after the last device is in, so rounds are equally long
    // and inMap is read at the same point in each.
    while (Clock::now() - t0 < std::chrono::seconds(kIntervalSec)) {
        // The negative value marks the time as not yet taken, so only the first full count is
        // recorded; the 1 ms sleep below sets how finely it is measured.
        if (d.allInMs < 0 && MapCount() >= size_t(kDevices))
            d.allInMs = Ms(Clock::now() - t0);
        std::this_thread::sleep_for(1ms);
    }
    d.inMap = MapCount();
    return d;
}

// Prints one line per round, and nothing for an empty vector. A round with all devices in after
// 1500 ms shows 1500 / 3000 = 0.500 of the interval; one with 990 in the map shows 10 lost.
void PrintDiscovery(const char* what, const std::vector<Discovery>& rounds) {
    for (size_t i = 0; i < rounds.size(); ++i) {
        const Discovery& d = rounds[i];
        if (d.allInMs >= 0)
            std::printf(
                "  %-26s round %zu: all %d in the map after %7.1f ms = %.3f of the "
                "interval; lost %zu\n",
                what, i + 1, kDevices, d.allInMs, d.allInMs / (kIntervalSec * 1000.0),
                size_t(kDevices) - d.inMap);
        else
            std::printf("  %-26s round %zu: %zu of %d in the map after the interval; lost %zu\n",
                        what, i + 1, d.inMap, kDevices, size_t(kDevices) - d.inMap);
    }
}

// A receiver as first designed, for comparison: the system's default receive
// buffer and a 1 ms pause after every accepted answer.
class PausePerAnswerReader {
  public:
    // A socket stays in the network namespace it was created in, so only its creation has to run
    // inside namespace A; the reading thread can be started outside it.
    explicit PausePerAnswerReader(NetnsPair& net) {
        NetnsPair::RunIn(net.nsA(), [&] {
            fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(ud::kAnswerPort);
            if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
                close(fd_);
                fd_ = -1;
            }
        });
        thread_ = std::thread([this] {
            uint8_t d[ud::kMaxDatagram];
            while (!stop_) {
                // If the bind failed, fd_ is -1, which poll ignores: the call just times out and
                // the loop runs on until stop_ is set.
                pollfd p{fd_, POLLIN, 0};
                // The 50 ms time-out bounds how long the destructor waits for an idle thread to
                // notice stop_.
                if (poll(&p, 1, 50) <= 0)
                    continue;
                const ssize_t n = recv(fd_, d, sizeof d, MSG_DONTWAIT);
                // The sign is tested before n is cast to size_t, where -1 would become a huge
                // length.
                if (n < 0 || !ud::AcceptSpecificReply(d, size_t(n)))
                    continue;
                const auto r = ud::BuildSpecificRecord(d, size_t(n), 1);
                {
                    // The lock has a scope of its own so that it is released before the pause;
                    // otherwise MapCount would be held up too.
                    std::lock_guard lock(dl::g_csScan);
                    dl::CreateDeviceMap()->StoreRecord(r);
                }
                // For 1,000 answers these pauses alone add up to at least one second of the
                // three-second interval, while further datagrams wait in the socket's buffer.
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    // Joins before closing, so the thread can't poll a descriptor that is already closed or used
    // again elsewhere.
    ~PausePerAnswerReader() {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    KELMORA_REQUIRE_ROOT();
    // By default the three discovery measurements watch for 3 x 3 x 3 = 27 seconds, and the waits
    // before the 20 stops add one more.
    int rounds = 3, stops = 20;
    // Options are read in pairs: an unknown name is skipped along with its value, and a last
    // argument without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (a == "--stops")
            stops = std::atoi(argv[i + 1]);
    }
    // The process id in the name keeps runs at the same time out of each other's files.
    const fs::path dir =
        fs::temp_directory_path() / ("kelmora-udp-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    setenv("KELMORA_HOME", dir.c_str(), 1);
    dl::SetMessageBoxSink(
        [](std::string_view t) { std::fprintf(stderr, "box: %.*s\n", int(t.size()), t.data()); });

    std::string error;
    auto net = NetnsPair::Create({.addressA = "10.9.0.1/24", .addressB = "10.9.0.2/24"}, &error);
    if (!net) {
        std::fprintf(stderr, "namespaces: %s\n", error.c_str());
        return 1;
    }
    dl::g_pAdapter = net->ifA();  // the requests leave by the chosen adapter
    const fs::path events = dir / "events.jsonl";
    // 1,000 specific-type devices and 1,000 link-layer devices in one simulator.
    const fs::path fleet = dir / "fleet.ini";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the simulator is told to read it. The two sections use separate MAC and IP ranges.
    std::ofstream(fleet) << "[generate]\ncount = " << kDevices
                         << "\nmac_base = 02:55:44:00:00:01\nip_base = 10.50.0.1\ntype = udp\n"
                         << "model = Tarvex-PX20\n\n[generate]\ncount = " << kDevices
                         << "\nmac_base = 02:4B:4D:00:00:01\nip_base = 10.60.0.1\n";
    // Waits up to 10 seconds for the simulator's start event, so that the first probe isn't sent
    // before it is up.
    if (net->Spawn(net->nsB(),
                   {VEYRA_DEVSIM_PATH, "--interface", net->ifB(), "--fleet", fleet.string(),
                    "--events-json", events.string(), "--duration", "600"}) < 0 ||
        !WaitForFile(events, "\"started\"", 10s)) {
        std::fprintf(stderr, "veyra-devsim did not start\n");
        return 1;
    }

    // UDP engine.
    std::array<uint8_t, ud::kProbeBufferSize> probe{};
    sockaddr_in destination{};
    int rc = -1;
    NetnsPair::RunIn(net->nsA(), [&] {
        // The receiver is started before the sending side is set up, so it is there for the first
        // answers. If either receive step fails, rc keeps its -1 and the run ends below.
        if (ud::SpecificInit(ud::kSpecificRecvMode, nullptr, nullptr) == 0 &&
            ud::SpecificStartReceiver() == 0)
            rc = ud::SpecificInit(ud::kSpecificSendMode, &destination, probe.data());
    });
    if (rc != 0) {
        std::fprintf(stderr, "UDP engine did not start\n");
        return 1;
    }
    std::vector<Discovery> udp;
    for (int r = 0; r < rounds; ++r)
        udp.push_back(Discover([&] { ud::SpecificSendProbe(destination, probe.data()); }));
    ud::SpecificStop();

    // The same with a receiver that pauses after every answer.
    std::vector<Discovery> paused;
    {
        // Lives until the end of this block, so its thread is joined and its port freed before the
        // link-layer rounds.
        PausePerAnswerReader reader(*net);
        NetnsPair::RunIn(net->nsA(), [&] {
            // Only the sending side of the engine is set up here; the reader above takes the
            // answers.
            rc = ud::SpecificInit(ud::kSpecificSendMode, &destination, probe.data());
        });
        if (reader.ok() && rc == 0)
            for (int r = 0; r < rounds; ++r)
                paused.push_back(
                    Discover([&] { ud::SpecificSendProbe(destination, probe.data()); }));
        ud::SpecificStop();
    }

    // Link-layer engine, same fleet size, same simulator.
    NetnsPair::RunIn(net->nsA(), [&] {
        auto mac = net->macA();
        dl::SetSessionAdapter(net->ifA(), mac.data(), "10.9.0.1");
        rc = dl::OpenScanSession(0);
        if (rc == 0)
            rc = dl::StartReceiveThread();
    });
    std::vector<Discovery> link;
    if (rc == 0) {
        for (int r = 0; r < rounds; ++r)
            link.push_back(Discover([] { dl::SendProbe(); }));
        dl::DeleteScanStopSession();
    }

    // Stop latency: the receiver waits for a datagram when the stop comes.
    std::vector<double> latencies;
    // Each pass sets up and starts a new receiver, since the stop being timed ends the one before.
    for (int i = 0; i < stops; ++i) {
        NetnsPair::RunIn(net->nsA(), [&] {
            rc = ud::SpecificInit(ud::kSpecificRecvMode, nullptr, nullptr);
            if (rc == 0)
                rc = ud::SpecificStartReceiver();
        });
        if (rc != 0)
            break;
        // Gives the new receiver time to settle into its wait, which is the case to be timed.
        std::this_thread::sleep_for(50ms);
        const auto t0 = Clock::now();
        ud::SpecificStop();
        latencies.push_back(Ms(Clock::now() - t0));
    }

    std::printf(
        "UDP discovery (veyra-devsim on the other end of a veth pair; %d devices of each "
        "kind; goal: all within the first %d s probe interval, none lost)\n",
        kDevices, kIntervalSec);
    PrintDiscovery("UDP engine (probe)", udp);
    PrintDiscovery("pause after every answer", paused);
    PrintDiscovery("link-layer engine (scan)", link);
    // A first round that missed devices has allInMs at -1 and gives no ratio; the empty tests come
    // before the indexing.
    if (!udp.empty() && !link.empty() && udp[0].allInMs > 0 && link[0].allInMs > 0)
        std::printf("  UDP / link-layer time to all, first round: %.2f\n",
                    udp[0].allInMs / link[0].allInMs);
    if (!latencies.empty()) {
        // Sorting puts the maximum last and the median in the middle; with 20 stops, index 10 is
        // the upper of the two middle values.
        std::sort(latencies.begin(), latencies.end());
        std::printf(
            "UDP receiver stop latency over %zu stops (goal under 100 ms; a stop that "
            "waited out the 1 s receive time-out would take up to 1000 ms):\n"
            "  median %.1f ms, max %.1f ms = %.3f of the goal\n",
            latencies.size(), latencies[latencies.size() / 2], latencies.back(),
            latencies.back() / 100.0);
    }
    net.reset();
    // With an error code, a failed removal doesn't throw, and the run still returns 0.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
