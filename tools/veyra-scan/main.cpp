// veyra-scan: scans one interface with the link-layer engine and prints the
// devices it hears, as a table or as JSON lines. A thin program over devlink:
// the same calls the main window makes (OpenScanSession, StartReceiveThread,
// SendProbe every packet interval, aged snapshots, the stop handshake).
#include "app/window_operations.h"
#include "core/link_down_text.h"
#include "core/scan_conditions_probe.h"
#include "devlink/capture_recording.h"
#include "devlink/capture_session.h"
#include "devlink/device_map.h"
#include "devlink/list_rows.h"
#include "devlink/scan_engine.h"
#include "devlink/scan_options.h"
#include "platform/app_settings.h"
#include "scan_actions.h"
#include "udpdisc/specific_engine.h"
#include "veyra-scan_help.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dl = kelmora::devlink;
namespace ud = kelmora::udpdisc;
namespace sc = kelmora::scan;
using nlohmann::json;

namespace {

// Set by the signal handler and polled by the main loop, so the shutdown work runs in main and not
// inside the handler.
std::atomic<bool> g_interrupted{false};

void OnSignal(int) {
    g_interrupted = true;
}

// The parsed command line, but not constant afterwards: refresh marks each entry of ipSets as
// sent, and the main loop clears fwJob once it has been tried.
struct Options {
    std::string interface;
    double durationSec = 0;  // 0: until Ctrl-C
    int mode = 0;            // 0 normal scan, 1 background scan
    bool jsonLines = false;
    bool statusPoll = false;
    int intervalSec = 0;  // 0: packetinterval of scanconfig.ini
    bool udp = false;     // UDP discovery beside the link-layer scan
    std::string writePath;
    size_t ringFrames = 0;  // 0: the CaptureRingFrames setting
    std::vector<sc::IpSetAction> ipSets;
    std::optional<sc::FwJobAction> fwJob;
};

// Fills the options from left to right, so a repeated option overrides the earlier one, except
// --ip-set, which adds an action each time. False makes main exit with 2; --help ends the program
// here with 0.
bool ParseArgs(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Steps i past the value, so the loop does not read it again as an option; null when the
        // option is the last argument.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "-h" || a == "--help") {
            std::fputs(kelmora::help::kText, stdout);
            std::exit(0);
        } else if (a == "-i" || a == "--interface") {
            const char* v = value();
            if (!v)
                return false;
            o->interface = v;
        } else if (a == "-d" || a == "--duration") {
            const char* v = value();
            if (!v || std::atof(v) < 0)
                return false;
            o->durationSec = std::atof(v);
        } else if (a == "--interval") {
            const char* v = value();
            // atoi gives 0 for text that does not start with a number, so this one test refuses
            // that as well as 0 and negative values.
            if (!v || std::atoi(v) < 1)
                return false;
            o->intervalSec = std::atoi(v);
        } else if (a == "--background") {
            o->mode = 1;
        } else if (a == "--status-poll") {
            o->statusPoll = true;
        } else if (a == "--json") {
            o->jsonLines = true;
        } else if (a == "--udp") {
            o->udp = true;
        } else if (a == "-w" || a == "--write") {
            const char* v = value();
            if (!v || !*v)
                return false;
            o->writePath = v;
        } else if (a == "--ring") {
            const char* v = value();
            // The range is compared as signed long before the conversion to size_t below, where a
            // negative number would become a huge count.
            if (!v || std::atol(v) < long(dl::kMinCaptureRingFrames) ||
                std::atol(v) > long(dl::kMaxCaptureRingFrames)) {
                std::fprintf(stderr, "veyra-scan: --ring takes %zu to %zu frames\n",
                             dl::kMinCaptureRingFrames, dl::kMaxCaptureRingFrames);
                return false;
            }
            o->ringFrames = size_t(std::atol(v));
        } else if (a == "--ip-set") {
            const char* v = value();
            // A missing value and one that does not parse both end as nullopt and share the
            // message below.
            auto action = v ? sc::ParseIpSetAction(v) : std::nullopt;
            if (!action) {
                std::fprintf(stderr, "veyra-scan: --ip-set takes MAC=IP/MASK/GATEWAY\n");
                return false;
            }
            o->ipSets.push_back(*action);
        } else if (a == "--fw-job") {
            const char* v = value();
            o->fwJob = v ? sc::ParseFwJobAction(v) : std::nullopt;
            if (!o->fwJob) {
                std::fprintf(
                    stderr, "veyra-scan: --fw-job takes MAC[,MAC...]=[FOLDER/]FILE[@TYPE][,...]\n");
                return false;
            }
        } else {
            std::fprintf(stderr, "veyra-scan: unknown option \"%s\" (see --help)\n", a.c_str());
            return false;
        }
    }
    if (o->interface.empty()) {
        std::fprintf(stderr, "veyra-scan: no interface given: use -i IFACE\n");
        return false;
    }
    return true;
}

// The adapter's MAC and IPv4 address (empty when it has none), read in the
// current network namespace.
bool AdapterAddresses(const std::string& name, uint8_t* mac, std::string* ip) {
    // The socket is only a handle for the interface ioctls; nothing is sent through it.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq req{};
    // Copying at most IFNAMSIZ - 1 bytes into the zeroed ifreq leaves the last byte 0, so the name
    // stays terminated.
    std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFHWADDR, &req) == 0;
    // The hardware address and the IPv4 address share a union in ifreq, so the MAC must be copied
    // out before the next ioctl overwrites it.
    if (ok)
        std::memcpy(mac, req.ifr_hwaddr.sa_data, 6);
    // Having no IPv4 address is not a failure: *ip keeps its value and the result depends on the
    // MAC alone.
    if (ok && ioctl(fd, SIOCGIFADDR, &req) == 0) {
        char text[INET_ADDRSTRLEN];
        auto* sin = reinterpret_cast<sockaddr_in*>(&req.ifr_addr);
        *ip = inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
    }
    close(fd);
    return ok;
}

// Words for the nonzero results of OpenScanSession. main prints the number beside the text, so a
// code without a case here can still be told apart.
const char* OpenErrorText(int rc) {
    switch (rc) {
        case -1:
            return "no adapter chosen or a stop is pending";
        case -2:
            return "the capture could not be opened (root or CAP_NET_RAW needed?)";
        case -3:
            return "the adapter is not an Ethernet adapter";
        case -5:
            return "the capture filter did not compile";
        case -6:
            return "the capture filter could not be installed";
        default:
            return "unknown error";
    }
}

// Uses the same row texts as the printed table, so both outputs agree. The callers add the "event"
// key, which tells a device just found from one in the final list.
json DeviceJson(const dl::SharedMeomory_t& r, const dl::RowOptions& options) {
    dl::RowTexts t = dl::MakeRowTexts(r, options);
    return {{"mac", t.mac},
            {"ip", t.ip},
            {"mask", t.mask},
            {"gateway", t.gateway},
            {"model", t.model},
            {"version", t.version},
            {"ring", t.sRing},
            {"location", t.location},
            {"age", int32_t(r.ageSec)},
            {"command", dl::ReadBe32(r.info + 12)}};
}

// One object per line, flushed at once so that a program reading the pipe sees events as they
// happen. By default dump throws on text that is not valid UTF-8; the replace handler substitutes
// the bad bytes instead.
void Print(const json& j) {
    std::puts(j.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArgs(argc, argv, &o))
        return 2;

    uint8_t mac[6] = {};
    std::string ip;
    if (!AdapterAddresses(o.interface, mac, &ip)) {
        std::fprintf(stderr, "veyra-scan: no interface named \"%s\"\n", o.interface.c_str());
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    dl::ScanSettings settings;
    dl::LoadScanOptions(&settings);
    const int periodMs =
        dl::PacketPeriodMs(o.intervalSec > 0 ? o.intervalSec : settings.packetInterval);
    const dl::RowOptions rowOptions{settings.ordering, settings.badpacket, settings.specifictype};

    dl::SetStatusAnswerSink([&](const std::array<uint8_t, dl::kStatusAnswerRecordSize>& r) {
        const uint32_t word = dl::ReadBe32(r.data() + 14 + 40);
        if (o.jsonLines) {
            Print({{"event", "status"}, {"mac", dl::MacText(r.data() + 6)}, {"word", word}});
        } else {
            std::printf("status   %s  0x%08X\n", dl::MacText(r.data() + 6).c_str(), word);
            std::fflush(stdout);
        }
    });
    dl::SetSessionAdapter(o.interface, mac, ip);
    dl::SetCaptureRingFrames(o.ringFrames > 0
                                 ? o.ringFrames
                                 : dl::CaptureRingFramesFromText(kelmora::platform::ReadAppSetting(
                                       dl::kCaptureRingFramesKey, "")));
    dl::SetCaptureRingBytes(dl::CaptureRingBytesFromText(
        kelmora::platform::ReadAppSetting(dl::kCaptureRingMiBKey, "")));
    {
        std::lock_guard lock(dl::g_csScan);
        dl::CreateDeviceMap();
    }
    const int open = dl::OpenScanSession(o.mode);
    if (const std::string problem = dl::SessionRightsProblem(); open != 0 && !problem.empty()) {
        std::fprintf(stderr, "veyra-scan: %s\n", problem.c_str());
        return 1;
    }
    if (open != 0) {
        std::fprintf(stderr, "veyra-scan: cannot scan on %s: %s (%d)\n", o.interface.c_str(),
                     OpenErrorText(open), open);
        return 1;
    }
    if (dl::StartReceiveThread() != 0)
        return 1;
    // The file is written once now, so a path that cannot be written is said
    // before the scan rather than after it.
    auto writeCapture = [&] {
        std::string error;
        size_t frames = 0;
        if (dl::SaveCapture(o.writePath, &error, &frames))
            return true;
        std::fprintf(stderr, "veyra-scan: the capture cannot be written: %s\n", error.c_str());
        return false;
    };
    if (!o.writePath.empty() && !writeCapture()) {
        dl::DeleteScanStopSession();
        return 1;
    }
    sockaddr_in udpDestination{};
    uint8_t udpProbe[ud::kProbeBufferSize] = {};
    bool udpRunning = false;
    if (o.udp) {
        udpRunning = ud::SpecificInit(ud::kSpecificRecvMode, nullptr, nullptr) == 0 &&
                     ud::SpecificStartReceiver() == 0 &&
                     ud::SpecificInit(ud::kSpecificSendMode, &udpDestination, udpProbe) == 0;
        if (!udpRunning)
            std::fprintf(stderr, "veyra-scan: UDP discovery could not start\n");
    }
    if (!o.jsonLines) {
        std::printf("Scanning %s (%s) every %g s; Ctrl-C stops.\n", o.interface.c_str(),
                    dl::MacText(mac).c_str(), periodMs / 1000.0);
        std::fflush(stdout);
    }

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto nextProbe = start;
    auto nextPoll = start;
    int probes = 0;
    std::map<std::string, bool> known;  // key -> marked late
    // After two packet intervals without a device: why, from the checks the
    // window uses too. Read beside the scan, which goes on meanwhile.
    bool heardAny = false;
    bool asked = false;
    std::future<std::vector<std::string>> causes;
    auto hint = [&] {
        const int seconds = 2 * periodMs / 1000;
        const std::string text = kelmora::core::EmptyScanHint(seconds, causes.get());
        if (o.jsonLines)
            Print({{"event", "hint"}, {"text", text}});
        else
            std::fprintf(stderr, "veyra-scan: %s\n", text.c_str());
    };
    auto refresh = [&] {
        dl::DeviceSnapshot snapshot;
        dl::CreateDeviceMap()->Snapshot(&snapshot);
        for (const auto& [key, record] : dl::DeviceSnapshot(snapshot)) {
            auto action = dl::AgeDecision(record.ageSec, uint32_t(settings.warningTime),
                                          uint32_t(settings.deleteTime));
            auto it = known.find(key);
            if (it == known.end()) {
                known[key] = false;
                heardAny = true;
                for (sc::IpSetAction& action : o.ipSets) {
                    if (action.sent || dl::MacText(action.mac.data()) != key)
                        continue;
                    action.sent = true;
                    const std::string model = dl::MakeRowTexts(record, rowOptions).model;
                    if (!sc::SendIpSetAction(action, record.deviceType, model))
                        std::fprintf(stderr,
                                     "veyra-scan: the IP setting for %s could not be sent\n",
                                     key.c_str());
                }
                if (o.jsonLines) {
                    json j = DeviceJson(record, rowOptions);
                    j["event"] = "found";
                    Print(j);
                } else {
                    auto t = dl::MakeRowTexts(record, rowOptions);
                    std::printf("found    %s  %-15s %s\n", key.c_str(), t.ip.c_str(),
                                t.model.c_str());
                }
                continue;
            }
            const bool late =
                action == dl::AgeAction::Late || action == dl::AgeAction::LateAndRemove;
            if (late && !it->second) {
                it->second = true;
                if (o.jsonLines) {
                    Print({{"event", "late"}, {"mac", key}, {"age", int32_t(record.ageSec)}});
                } else {
                    std::printf("late     %s  silent for %d s\n", key.c_str(), record.ageSec);
                }
            } else if (action == dl::AgeAction::Current) {
                it->second = false;
            }
            if (action == dl::AgeAction::LateAndRemove || action == dl::AgeAction::Remove) {
                dl::CreateDeviceMap()->RemoveDevice(&snapshot, key);
                known.erase(key);
                if (o.jsonLines) {
                    Print({{"event", "removed"}, {"mac", key}});
                } else {
                    std::printf("removed  %s\n", key.c_str());
                }
            }
        }
        std::fflush(stdout);
    };

    bool linkDown = false;
    // The scan rides out a drop of its link; it says so when it sees one.
    auto followLink = [&] {
        const dl::ScanLinkState link = dl::CurrentScanLink();
        if (link.down == linkDown)
            return;
        linkDown = link.down;
        const std::string text =
            linkDown ? kelmora::core::LinkDownText(std::time_t(link.sinceCalendar)) : "link back";
        if (o.jsonLines)
            Print({{"event", "link"}, {"state", linkDown ? "down" : "back"}, {"text", text}});
        else
            std::printf("%s: %s\n", o.interface.c_str(), text.c_str());
        std::fflush(stdout);
    };

    while (!g_interrupted) {
        const auto now = Clock::now();
        if (o.durationSec > 0 && now - start >= std::chrono::duration<double>(o.durationSec))
            break;
        followLink();
        if (now >= nextProbe) {
            if (dl::SendProbe() == dl::kErrSend) {
                std::fprintf(stderr, "veyra-scan: the scan request could not be sent\n");
            }
            if (udpRunning && ud::SpecificSendProbe(udpDestination, udpProbe) != 0)
                udpRunning = false;
            // The job goes out with the second request, once the first
            // round of answers is in.
            if (o.fwJob && ++probes == 2) {
                if (!sc::SendFwJobAction(*o.fwJob))
                    std::fprintf(stderr, "veyra-scan: the firmware job could not be sent\n");
                o.fwJob.reset();
            }
            refresh();
            nextProbe += std::chrono::milliseconds(periodMs);
        }
        if (!heardAny && !asked && now - start >= std::chrono::milliseconds(2 * periodMs)) {
            asked = true;
            causes = std::async(std::launch::async, [&o] {
                return kelmora::core::EmptyScanCauses(
                    kelmora::core::ReadScanConditions(o.interface));
            });
        }
        if (causes.valid() &&
            causes.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            if (!heardAny)
                hint();
            else
                causes.get();
        }
        if (o.statusPoll && now >= nextPoll) {
            dl::SendStatusPoll();
            nextPoll += std::chrono::seconds(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Answers to the last request may still be arriving.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (o.udp)
        ud::SpecificStop();
    const int stop = dl::DeleteScanStopSession();
    refresh();
    const bool written = o.writePath.empty() || writeCapture();

    dl::DeviceSnapshot snapshot;
    dl::CreateDeviceMap()->Snapshot(&snapshot);
    if (o.jsonLines) {
        for (const auto& [key, record] : snapshot) {
            json j = DeviceJson(record, rowOptions);
            j["event"] = "device";
            Print(j);
        }
        Print({{"event", "summary"}, {"devices", snapshot.size()}});
    } else {
        std::printf("\n%-17s  %-15s %-15s %-15s %-15s %-10s %-20s %s\n", "MAC", "IP", "Mask",
                    "Gateway", "Model", "Version", "Ring", "Location");
        for (const auto& [key, record] : snapshot) {
            auto t = dl::MakeRowTexts(record, rowOptions);
            std::printf("%-17s  %-15s %-15s %-15s %-15s %-10s %-20s %s\n", t.mac.c_str(),
                        t.ip.c_str(), t.mask.c_str(), t.gateway.c_str(), t.model.c_str(),
                        t.version.c_str(), t.sRing.c_str(), t.location.c_str());
        }
        std::printf("%zu device(s)\n", snapshot.size());
    }
    dl::SetStatusAnswerSink({});
    dl::DestroyDeviceMap();
    return stop == 0 && written ? 0 : 1;
}
