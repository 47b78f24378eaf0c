// Scan figures with a simulated fleet across a veth pair: discovery time of a
// large fleet as a fraction of the packet interval, false late marks during
// steady scanning, stop latency, receive-thread CPU and peak memory. Prints
// figures; asserts nothing. Needs root (network namespaces).
#include "bench/wait_for_file.h"
#include "devlink/capture_session.h"
#include "devlink/device_frames.h"
#include "devlink/device_map.h"
#include "devlink/scan_engine.h"
#include "netns.h"
#include "platform/privileged_socket.h"
#include "platform/sockets_request.h"

#include <dirent.h>
#include <linux/if_packet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace dl = kelmora::devlink;
namespace fs = std::filesystem;
using kelmora::netns::NetnsPair;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kIntervalSec = 3;  // packetinterval default
constexpr uint32_t kWarning = 6, kDelete = 10;
constexpr auto kSettle = std::chrono::milliseconds(100);

struct Args {
    int steadySec = 60;
    int stops = 20;
    int idleSec = 10;
    std::vector<int> fleets = {1000, 4000};
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

size_t MapCount() {
    std::lock_guard lock(dl::g_csScan);
    return dl::CreateDeviceMap()->Count();
}

void ClearMap() {
    std::lock_guard lock(dl::g_csScan);
    dl::CreateDeviceMap()->Clear();
}

// CPU time in seconds of every thread of this process except the main one:
// while the main thread sleeps, that is the receive thread's time.
double OtherThreadsCpu() {
    double total = 0;
    const std::string self = std::to_string(getpid());
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        if (entry.path().filename() == self)
            continue;
        std::ifstream in(entry.path() / "schedstat");
        unsigned long long ns = 0;
        if (in >> ns)
            total += double(ns) / 1e9;
    }
    return total;
}

long VmHwmKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

long VmRssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

// Starts a scan. viaHelper: the link is the one veyra-sockets relays, as an
// ordinary user's program gets it (the session opened in-process first, then
// its link swapped for the relayed one, so both runs read through the same
// engine code); *openMs receives the time the open took.
bool StartScan(NetnsPair& net, bool viaHelper = false, double* openMs = nullptr) {
    int rc = -99;
    NetnsPair::RunIn(net.nsA(), [&] {
        auto mac = net.macA();
        dl::SetSessionAdapter(net.ifA(), mac.data(), "10.9.0.1");
        const auto t0 = Clock::now();
        rc = dl::OpenScanSession(0);
        if (rc == 0 && viaHelper) {
            const auto h0 = Clock::now();
            dl::CaptureOpen relayed = dl::OpenRelayedCaptureLink(VEYRA_SOCKETS_PATH, net.ifA());
            if (openMs != nullptr)
                *openMs = Seconds(Clock::now() - h0) * 1000;
            std::lock_guard lock(dl::g_csScan);
            if (relayed.link != nullptr) {
                dl::CloseCaptureLink(dl::g_hCapture);
                dl::g_hCapture = relayed.link;
            } else {
                rc = -98;
            }
        } else if (openMs != nullptr) {
            *openMs = Seconds(Clock::now() - t0) * 1000;
        }
        if (rc == 0)
            rc = dl::StartReceiveThread();
    });
    if (rc != 0)
        std::fprintf(stderr, "scan could not start: %d\n", rc);
    return rc == 0;
}

using kelmora::bench::WaitForFile;

// The open link's receive buffer as granted, in KiB (-1 for a relayed link:
// the packet socket is the helper's).
int ReceiveBufferKiB() {
    std::lock_guard lock(dl::g_csScan);
    int bytes = 0;
    socklen_t len = sizeof bytes;
    if (dl::g_hCapture == nullptr || dl::g_hCapture->relay != nullptr ||
        ::getsockopt(dl::g_hCapture->fd.get(), SOL_SOCKET, SO_RCVBUF, &bytes, &len) != 0)
        return -1;
    return bytes / 1024;
}

// Frames the kernel dropped on the open link since the last call (the
// counters reset when read); 0 for a relayed link, whose packet socket the
// helper holds.
unsigned DroppedFrames() {
    std::lock_guard lock(dl::g_csScan);
    tpacket_stats stats{};
    socklen_t len = sizeof stats;
    if (dl::g_hCapture == nullptr ||
        ::getsockopt(dl::g_hCapture->fd.get(), SOL_PACKET, PACKET_STATISTICS, &stats, &len) != 0)
        return 0;
    return stats.tp_drops;
}

// One refresh as the window runs it: aged snapshot, late marks and removals.
void Refresh(int* lateMarks, int* removals) {
    dl::DeviceSnapshot snapshot;
    dl::CreateDeviceMap()->Snapshot(&snapshot);
    for (const auto& [key, record] : dl::DeviceSnapshot(snapshot)) {
        switch (dl::AgeDecision(record.ageSec, kWarning, kDelete)) {
            case dl::AgeAction::Late:
                ++*lateMarks;
                break;
            case dl::AgeAction::LateAndRemove:
                ++*lateMarks;
                ++*removals;
                dl::CreateDeviceMap()->RemoveDevice(&snapshot, key);
                break;
            case dl::AgeAction::Remove:
                ++*removals;
                dl::CreateDeviceMap()->RemoveDevice(&snapshot, key);
                break;
            default:
                break;
        }
    }
}

// The receive loop as first designed, for comparison: one frame per turn
// and a 10 ms pause after each, on the same capture session. Returns how many
// devices are in the map one interval after a single scan request.
size_t PausePerFrameDiscovery(NetnsPair& net) {
    int rc = -99;
    NetnsPair::RunIn(net.nsA(), [&] {
        auto mac = net.macA();
        dl::SetSessionAdapter(net.ifA(), mac.data(), "10.9.0.1");
        rc = dl::OpenScanSession(0);
    });
    if (rc != 0)
        return 0;
    ClearMap();
    dl::CaptureLink* capture = dl::g_hCapture;
    dl::SendProbe();
    const auto end = Clock::now() + std::chrono::seconds(kIntervalSec);
    while (Clock::now() < end) {
        dl::LinkFrame frame;
        const int got = dl::NextFrame(capture, &frame);
        if (got < 0)
            break;
        if (got == 1) {
            if (dl::ClassifyFrame(frame.data, frame.length) == dl::FrameClass::DeviceAnswer) {
                std::lock_guard lock(dl::g_csScan);
                dl::CreateDeviceMap()->StoreAnswer(frame.data, frame.length);
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    dl::CloseScanSession();
    return MapCount();
}

void FleetFigures(NetnsPair& net, const std::string& devsim, const fs::path& dir, int count,
                  const Args& args, bool steady) {
    const fs::path events = dir / ("events-" + std::to_string(count) + ".jsonl");
    pid_t sim = net.Spawn(net.nsB(), {devsim, "--interface", net.ifB(), "--count",
                                      std::to_string(count), "--events-json", events.string(),
                                      "--duration", std::to_string(args.steadySec + 120)});
    if (sim < 0 || !WaitForFile(events, "\"started\"", 10s)) {
        std::printf("  %d devices: veyra-devsim did not start\n", count);
        return;
    }
    // Discovery: from the first request until every device is in the map;
    // relayed by the helper and opened in-process as root, alternately
    // (kRounds each, medians), so warm-up and noise fall on both alike.
    constexpr int kRounds = 9;
    std::vector<double> found[2];
    std::vector<double> openMs[2];
    std::vector<double> drops[2];
    int bufferKiB[2] = {};
    long rssBefore = 0;
    for (int run = 0; run < 2 * kRounds; ++run) {
        const int way = run % 2;  // 0: helper, 1: root
        ClearMap();
        rssBefore = VmRssKiB();
        double opened = 0;
        if (!StartScan(net, way == 0, &opened))
            return;
        bufferKiB[way] = ReceiveBufferKiB();
        // A short settle keeps the start of the helper's relay (and the end
        // of the first open) out of the window.
        std::this_thread::sleep_for(kSettle);
        DroppedFrames();
        const auto t0 = Clock::now();
        auto nextProbe = t0;
        bool all = false;
        while (Clock::now() - t0 < 5 * std::chrono::seconds(kIntervalSec)) {
            if (Clock::now() >= nextProbe) {
                dl::SendProbe();
                nextProbe += std::chrono::seconds(kIntervalSec);
            }
            if (MapCount() >= size_t(count)) {
                found[way].push_back(Seconds(Clock::now() - t0));
                openMs[way].push_back(opened);
                all = true;
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        drops[way].push_back(DroppedFrames());
        if (!all)
            std::printf("  %5d devices: only %zu in the map after 5 intervals\n", count,
                        MapCount());
        if (run + 1 < 2 * kRounds)
            dl::DeleteScanStopSession();
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? -1.0 : v[v.size() / 2];
    };
    double total[2] = {};
    for (int way = 0; way < 2; ++way) {
        const double f = median(found[way]);
        const double o = median(openMs[way]);
        total[way] = f + o / 1000;
        std::printf(
            "  %5d devices, %-21s: all in the map after %7.1f ms = %.3f of the %d s"
            " interval, open %.1f ms; receive buffer %d KiB, %.0f frames dropped"
            " (medians of %zu)\n",
            count, way == 0 ? "through veyra-sockets" : "opened as root", f * 1000,
            f / kIntervalSec, kIntervalSec, o, bufferKiB[way], median(drops[way]),
            found[way].size());
    }
    if (total[0] > 0 && total[1] > 0)
        std::printf(
            "  %5d devices: helper / root, open and discovery = %.2f; discovery alone "
            "= %.2f (goal: at most 1.25)\n",
            count, total[0] / total[1], median(found[0]) / median(found[1]));

    if (steady) {
        // Steady scanning: timer 1 and timer 2 every interval, as the window runs them.
        int late = 0, removed = 0, ticks = 0;
        const double cpu0 = OtherThreadsCpu();
        const auto s0 = Clock::now();
        auto tick = s0;
        while (Clock::now() - s0 < std::chrono::seconds(args.steadySec)) {
            std::this_thread::sleep_until(tick);
            dl::SendProbe();
            Refresh(&late, &removed);
            ++ticks;
            tick += std::chrono::seconds(kIntervalSec);
        }
        const double cpu = OtherThreadsCpu() - cpu0;
        const double wall = Seconds(Clock::now() - s0);
        std::printf(
            "  %5d devices, %d s steady scanning (%d refreshes, W=%u D=%u):"
            " %d false late marks, %d removals; %zu in the map\n",
            count, args.steadySec, ticks, kWarning, kDelete, late, removed, MapCount());
        std::printf(
            "  receive thread while %d devices answer: %.3f s CPU per minute"
            " (%.2f %% of one core)\n",
            count, cpu * 60 / wall, 100 * cpu / wall);
        std::printf(
            "  memory with %d devices: peak RSS %ld KiB, %+ld KiB over the start"
            " (device map %zu records of %zu bytes)\n",
            count, VmHwmKiB(), VmRssKiB() - rssBefore, MapCount(), sizeof(dl::SharedMeomory_t));
    }
    dl::DeleteScanStopSession();
    const size_t paused = PausePerFrameDiscovery(net);
    std::printf(
        "  %5d devices, side by side: a reader pausing 10 ms after every frame has"
        " %zu (%.2f) in the map after the first interval\n",
        count, paused, double(paused) / count);
    kill(sim, SIGTERM);
    net.Wait(sim);
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (a == "--steady") {
            args.steadySec = std::max(next(), kIntervalSec);
        } else if (a == "--stops") {
            args.stops = std::max(next(), 1);
        } else if (a == "--idle") {
            args.idleSec = std::max(next(), 1);
        } else {
            std::fprintf(stderr,
                         "usage: scan_bench [--steady S (60)] [--stops N (20)] [--idle S (10)]\n");
            return 2;
        }
    }
    KELMORA_REQUIRE_ROOT();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string devsim = VEYRA_DEVSIM_PATH;
    const fs::path dir =
        fs::temp_directory_path() / ("kelmora-scan-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    setenv("KELMORA_HOME", dir.c_str(), 1);  // default scanconfig.ini values
    dl::SetDiagnosticSink({});

    std::string error;
    auto net = NetnsPair::Create({}, &error);
    if (!net) {
        std::fprintf(stderr, "namespace pair: %s\n", error.c_str());
        return 1;
    }

    std::printf(
        "Discovery (veyra-devsim on the other end of a veth pair; goal: within the"
        " first interval)\n");
    for (int count : args.fleets)
        FleetFigures(*net, devsim, dir, count, args, count == 4000);

    std::printf(
        "Stop latency over %d stops with an idle link (goal: under 100 ms; the"
        " 2 s read time-out is the unwoken worst case)\n",
        args.stops);
    std::vector<double> latencies;
    for (int i = 0; i < args.stops; ++i) {
        if (!StartScan(*net))
            break;
        std::this_thread::sleep_for(100ms);
        const auto t = Clock::now();
        dl::DeleteScanStopSession();
        latencies.push_back(Seconds(Clock::now() - t) * 1000);
    }
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        const double median = latencies[latencies.size() / 2];
        std::printf("  median %.1f ms, max %.1f ms (%.3f and %.3f of the 2 s time-out)\n", median,
                    latencies.back(), median / 2000, latencies.back() / 2000);
    }

    std::printf(
        "Receive thread, idle (scan running, no answers): measured %d s, scaled to"
        " a minute\n",
        args.idleSec);
    if (StartScan(*net)) {
        std::this_thread::sleep_for(200ms);
        const double cpu0 = OtherThreadsCpu();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(args.idleSec));
        const double cpu = OtherThreadsCpu() - cpu0;
        const double wall = Seconds(Clock::now() - t0);
        std::printf("  %.2f ms CPU per idle minute (%.4f %% of one core)\n", cpu * 60000 / wall,
                    100 * cpu / wall);
        dl::DeleteScanStopSession();
    }
    net.reset();
    fs::remove_all(dir);
    return 0;
}
