// One refresh tick of the main window with a large fleet: snapshot, merge,
// row texts, list update and a 106 report per device to two listening
// sibling windows ("Palisand" and "Brolmer Manager", each served on its own
// thread), and the reports alone, posted against each one waited for.
// Prints the time per tick as a share of the 3 s interval at 1,000 and 4,000
// devices, and the growth of MAC matching (hash index against the linear
// walk of the rows) from 1,000 to 4,000 rows, measured side by side. Then
// the flood: a tick in which a third of the rows age out and as many new
// devices come, per device at 4,000 and 10,000 rows and at the device limit
// (more offered than it holds); each keystroke of the filter with 4,000 rows,
// through the shown view; the journal's cost: 4,000 devices each readdressed
// every tick (a device event for each), journal on and off; and, as root,
// the real veyra under a flood of new MACs on a veth link (flood_row.cpp).
#include "app/device_list_view.h"
#include "app/veyradlg.h"
#include "core/journal_writer.h"
#include "devlink/device_map.h"
#include "devlink/device_report.h"
#include "flood_row.h"
#include "platform/copydata_bus.h"

#include <QApplication>
#include <QLineEdit>

#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace kelmora;
using Clock = std::chrono::steady_clock;

namespace {

// A sibling window on its own thread, counting the reports it is sent.
class Listener {
  public:
    // serve false: a window that holds its title and never reads (stalled).
    explicit Listener(std::string title, bool serve = true)
        : title_(std::move(title)), serve_(serve) {
        thread_ = std::thread([this] { Run(); });
        while (!ready_.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Listener() {
        stop_ = true;
        thread_.join();
    }
    uint64_t reports() const { return reports_.load(); }
    uint64_t lost() const { return lost_.load(); }

  private:
    void Run() {
        auto server = platform::CopyDataServer::Listen(
            title_, [this](uint32_t, uint32_t code, const uint8_t*, size_t length) -> int64_t {
                if (code == devlink::MSG_DEVICE_REPORT && length == sizeof(devlink::DeviceReport))
                    reports_.fetch_add(1);
                if (code == devlink::MSG_DEVICE_LOST)
                    lost_.fetch_add(1);
                return 0;
            });
        if (!server) {
            std::fprintf(stderr, "cannot listen as %s\n", title_.c_str());
            std::exit(1);
        }
        ready_ = true;
        // A sibling whose only event source is its window waits in the bus.
        while (!stop_.load()) {
            if (serve_)
                server->ServePending(50);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::string title_;
    bool serve_ = true;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::atomic<bool> ready_{false};
    std::atomic<uint64_t> reports_{0};
    std::atomic<uint64_t> lost_{0};
};

devlink::SharedMeomory_t Device(int i, int64_t now, int readdressed = 0) {
    devlink::SharedMeomory_t r;
    std::memset(&r, 0, sizeof r);
    const uint8_t mac[6] = {0x00, 0x1E, 0xAB, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
    std::memcpy(r.frameHead + 6, mac, 6);
    std::snprintf(reinterpret_cast<char*>(r.info + 16), 16, "KS-8G");
    std::snprintf(reinterpret_cast<char*>(r.info + 32), 16, "2.1.%d", i % 10);
    const uint8_t ip[4] = {uint8_t(10 + readdressed % 2), uint8_t(i >> 16), uint8_t(i >> 8),
                           uint8_t(i)};
    std::memcpy(r.info + 48, ip, 4);
    std::memset(r.info + 52, 0xFF, 3);
    std::snprintf(reinterpret_cast<char*>(r.info + 60), 32, "Cabinet %d", i / 16);
    r.info[95] = 1 + i % 2;
    std::memcpy(r.info + 108, mac, 6);
    r.lastSeen = now;
    return r;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A window of no adapters, its title `prefix` and this process's id. With
// the command line "h" it is hidden, reporting to Palisand and Brolmer Manager.
app::CveyraDlg::Options WindowOptions(const std::string& prefix, const char* commandLine = "") {
    app::CveyraDlg::Options options;
    options.commandLine = commandLine;
    options.title = prefix + std::to_string(getpid());
    options.enumerateAdapters = [] { return std::vector<app::CaptureAdapter>{}; };
    options.readAdapterTable = [] { return std::vector<platform::AdapterEntry>{}; };
    return options;
}

struct TickFigures {
    double firstMs, steadyMs;
    uint64_t reportsPerTick;
};

uint64_t Received(const Listener* a, const Listener* b) {
    return (a ? a->reports() : 0) + (b ? b->reports() : 0);
}

// Listeners null: nobody listens, the reports find no window.
TickFigures MeasureTicks(int devices, int ticks, bool reporting, const Listener* a,
                         const Listener* b) {
    app::CveyraDlg dlg(WindowOptions("Kelmora-bench-", "h"));
    dlg.ScanSettings.autostop = false;
    dlg.ScanSettings.ordering = true;
    dlg.bReportPalisand = reporting;

    for (int i = 0; i < devices; ++i)
        devlink::g_pDeviceMap->StoreRecord(Device(i, std::time(nullptr)));

    const uint64_t before = Received(a, b);
    auto t0 = Clock::now();
    dlg.RefreshDevices();  // inserts every row
    QApplication::processEvents();
    const double first = Ms(Clock::now() - t0);

    std::vector<double> steady;
    const uint64_t mark = Received(a, b);
    for (int t = 0; t < ticks; ++t) {
        // Every device answered since the last tick (not timed: the receive
        // thread's work), so each one is refreshed and reported.
        const int64_t heard = std::time(nullptr);
        for (int i = 0; i < devices; ++i)
            devlink::g_pDeviceMap->StoreRecord(Device(i, heard));
        t0 = Clock::now();
        dlg.RefreshDevices();  // refreshes every row
        QApplication::processEvents();
        steady.push_back(Ms(Clock::now() - t0));
    }
    const uint64_t perTick = (Received(a, b) - mark) / uint64_t(ticks);
    if (mark - before != (a ? uint64_t(2 * devices) : 0u) ||
        Received(a, b) - mark != (a ? uint64_t(2 * devices * ticks) : 0u) ||
        dlg.deviceList()->RowCount() != devices) {
        std::fprintf(stderr, "unexpected: %llu reports on the first tick, %llu later, %d rows\n",
                     static_cast<unsigned long long>(mark - before),
                     static_cast<unsigned long long>(Received(a, b) - mark),
                     dlg.deviceList()->RowCount());
        std::exit(1);
    }
    return {first, Median(steady), perTick};
}

// The reports of one tick alone, without the window: `devices` reports to
// each of the two listeners, posted and flushed as the window does, against
// each one sent and waited for (how the window reported before).
std::pair<double, double> MeasureReportsAlone(int devices, int ticks, const Listener& a,
                                              const Listener& b) {
    std::vector<uint8_t> report(sizeof(devlink::DeviceReport), 0x41);
    const std::vector<std::string> targets = devlink::ReportTargets(true, false);
    std::vector<double> posted, waited;
    for (int t = 0; t < ticks; ++t) {
        for (bool post : {true, false}) {
            const uint64_t before = Received(&a, &b);
            const auto t0 = Clock::now();
            for (int i = 0; i < devices; ++i)
                for (const std::string& title : targets) {
                    if (post)
                        platform::PostCopyData(title, devlink::MSG_DEVICE_REPORT, report.data(),
                                               report.size());
                    else
                        platform::SendCopyData(title, devlink::MSG_DEVICE_REPORT, report.data(),
                                               report.size());
                }
            platform::FlushCopyData();
            (post ? posted : waited).push_back(Ms(Clock::now() - t0));
            if (Received(&a, &b) - before != uint64_t(2 * devices)) {
                std::fprintf(stderr, "reports lost\n");
                std::exit(1);
            }
        }
    }
    return {Median(posted), Median(waited)};
}

// Finding every device's row once: through the view's index, and by walking
// the rows and comparing the MAC column as the list itself would.
std::pair<double, double> MeasureMatching(int devices) {
    app::DeviceListView view;
    std::vector<std::string> macs;
    for (int i = 0; i < devices; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "00-1E-AB-%02X-%02X-%02X", (i >> 16) & 255, (i >> 8) & 255,
                      i & 255);
        const int row = view.InsertRow(view.RowCount());
        view.SetText(row, kelmora::devlink::kListColMac, mac);
        macs.emplace_back(mac);
    }
    // Best of several passes: the shortest pass is the least disturbed by
    // the other work on a shared machine.
    long indexSum = 0, walkSum = 0;
    double indexed = 1e300, linear = 1e300;
    for (int pass = 0; pass < 20; ++pass) {
        indexSum = 0;
        auto t0 = Clock::now();
        for (const std::string& mac : macs)
            indexSum += view.FindRowByMac(mac);
        indexed = std::min(indexed, Ms(Clock::now() - t0));
    }
    for (int pass = 0; pass < 3; ++pass) {
        walkSum = 0;
        auto t0 = Clock::now();
        for (const std::string& mac : macs) {
            for (int r = 0; r < view.RowCount(); ++r)
                if (strcasecmp(view.ColumnText(r, kelmora::devlink::kListColMac).c_str(),
                               mac.c_str()) == 0) {
                    walkSum += r;
                    break;
                }
        }
        linear = std::min(linear, Ms(Clock::now() - t0));
    }
    if (indexSum != walkSum)
        std::fprintf(stderr, "index and walk disagree\n");
    return {indexed, linear};
}

struct StallFigures {
    double longestRefreshMs;
    uint64_t otherPerTick, otherLost;
    uint64_t skipped;
};

// Refresh ticks of `devices` devices with "Palisand" held by a window that
// never reads and "Brolmer Manager" reading (stalled) or both reading. Timer 1
// runs on the same thread as the refresh, so a scan request waits at most as
// long as the longest refresh: the longest gap between two is the interval
// plus that.
StallFigures MeasureStalledSibling(int devices, int ticks, bool stalled) {
    platform::CloseCopyDataConnections();  // none left to the windows of earlier rows
    Listener palisand("Palisand", !stalled), brolmer("Brolmer Manager");
    app::CveyraDlg dlg(WindowOptions("Kelmora-bench-"));
    dlg.ScanSettings.autostop = false;
    dlg.bReportPalisand = true;
    double longest = 0;
    uint64_t mark = 0;
    for (int t = 0; t <= ticks; ++t) {
        const int64_t heard = std::time(nullptr);
        for (int i = 0; i < devices; ++i)
            devlink::g_pDeviceMap->StoreRecord(Device(i, heard));
        if (t == 1)
            mark = brolmer.reports();
        const auto t0 = Clock::now();
        dlg.RefreshDevices();
        QApplication::processEvents();
        longest = std::max(longest, Ms(Clock::now() - t0));
    }
    StallFigures f{longest, (brolmer.reports() - mark) / uint64_t(ticks), brolmer.lost(),
                   dlg.SkippedReports("Palisand")};
    platform::CloseCopyDataConnections();
    return f;
}

struct ChurnFigures {
    double tickMs;     // median tick
    size_t mapped;     // devices in the map at the tick
    int rows;          // rows after it
    uint64_t dropped;  // answers dropped at the limit per tick
};

// A flood's tick: before each, the oldest third of the listed devices fall
// silent past the delete time and a third as many new devices answer; the
// tick removes the silent ones and lists the new ones. `offered` devices are
// kept answering; the map holds at most `limit`.
ChurnFigures MeasureChurn(int offered, int limit, int ticks) {
    app::CveyraDlg dlg(WindowOptions("Kelmora-churn-", "h"));
    dlg.ScanSettings.autostop = false;
    dlg.bReportPalisand = true;  // reporting, with no window listening
    devlink::DeviceMap& map = *devlink::g_pDeviceMap;
    map.SetCapacity(static_cast<size_t>(limit));
    int next = 0;  // ids [first, next) answer
    int first = 0;
    const int64_t now0 = std::time(nullptr);
    for (; next < offered; ++next)
        map.StoreRecord(Device(next, now0));
    dlg.RefreshDevices();
    std::vector<double> times;
    size_t mapped = 0;
    uint64_t dropped = 0;
    for (int t = 0; t < ticks; ++t) {
        const int64_t now = std::time(nullptr);
        const int third = offered / 3;
        const uint64_t droppedBefore = map.Dropped();
        for (int i = first; i < first + third; ++i)
            map.StoreRecord(Device(i, now - 11));  // silent past the delete time
        for (int i = first + third; i < next; ++i)
            map.StoreRecord(Device(i, now));
        for (int k = 0; k < third; ++k, ++next)
            map.StoreRecord(Device(next, now));
        first += third;
        dropped += map.Dropped() - droppedBefore;
        mapped = map.Count();
        const auto t0 = Clock::now();
        dlg.RefreshDevices();
        QApplication::processEvents();
        times.push_back(Ms(Clock::now() - t0));
    }
    return {Median(times), mapped, dlg.deviceList()->RowCount(), dropped / uint64_t(ticks)};
}

// Each keystroke of `text` typed into the shown window's filter with
// `devices` rows: the filter run, the layout and one paint of the list.
std::vector<double> MeasureTyping(int devices, const QString& text) {
    app::CveyraDlg dlg(WindowOptions("Kelmora-typing-"));
    dlg.ScanSettings.autostop = false;
    dlg.bReportPalisand = false;
    for (int i = 0; i < devices; ++i)
        devlink::g_pDeviceMap->StoreRecord(Device(i, std::time(nullptr)));
    dlg.RefreshDevices();
    dlg.resize(1366, 768);
    dlg.show();
    QApplication::processEvents();
    auto* filter = dlg.findChild<QLineEdit*>(QStringLiteral("filter"));
    std::vector<double> times;
    for (int pass = 0; pass < 2; ++pass) {  // typed, then erased
        for (int k = 1; k <= text.size(); ++k) {
            const QString now = pass == 0 ? text.left(k) : text.left(text.size() - k);
            const auto t0 = Clock::now();
            filter->setText(now);
            dlg.deviceList()->viewport()->repaint();
            QApplication::processEvents();
            times.push_back(Ms(Clock::now() - t0));
        }
    }
    return times;
}

}  // namespace

// Steady ticks of `devices` devices whose addresses all change every tick,
// so that each row gives a device event (address changed), with the
// process's journal (in a folder of its own, no system journal) or none.
// Returns the median tick and the records written.
std::pair<double, uint64_t> MeasureJournalTicks(int devices, int ticks, bool journal) {
    char folder[] = "/tmp/kelmora-bench-journal-XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    const std::string path = std::string(folder) + "/journal.jsonl";
    if (journal) {
        core::JournalSettings settings;
        settings.path = path;
        settings.program = "refresh_bench";
        settings.maxBytes = uint64_t(1) << 30;  // no rotation within the run
        settings.systemJournal = false;
        core::InstallProcessJournal(std::make_unique<core::JournalWriter>(settings));
    }
    std::vector<double> steady;
    {
        app::CveyraDlg dlg(WindowOptions("Kelmora-bench-journal-", "h"));
        dlg.ScanSettings.autostop = false;
        dlg.ScanSettings.ordering = true;
        dlg.bReportPalisand = false;  // the list's work and the journal's alone
        for (int i = 0; i < devices; ++i)
            devlink::g_pDeviceMap->StoreRecord(Device(i, std::time(nullptr)));
        dlg.RefreshDevices();
        QApplication::processEvents();
        for (int t = 1; t <= ticks; ++t) {
            const int64_t heard = std::time(nullptr);
            for (int i = 0; i < devices; ++i)
                devlink::g_pDeviceMap->StoreRecord(Device(i, heard, t));
            const auto t0 = Clock::now();
            dlg.RefreshDevices();
            QApplication::processEvents();
            steady.push_back(Ms(Clock::now() - t0));
            // The writer's thread works between the ticks, as it would in
            // the 3 s the window waits; the tick itself only queues.
            if (core::ProcessJournal())
                core::ProcessJournal()->Flush(60000);
        }
    }
    uint64_t records = 0;
    if (journal) {
        core::InstallProcessJournal(nullptr);
        std::FILE* f = std::fopen(path.c_str(), "r");
        for (int c; f && (c = std::fgetc(f)) != EOF;)
            records += c == '\n' ? 1 : 0;
        if (f)
            std::fclose(f);
    }
    std::remove(path.c_str());
    std::remove((path + ".lock").c_str());
    ::rmdir(folder);
    return {Median(steady), records};
}

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication qapp(argc, argv);
    const int ticks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    const int sizes[2] = {1000, 4000};
    std::printf("Refresh tick: merge, row texts, list update and a 106 report per device\n");
    std::printf("%-26s %8s %12s %12s %10s %14s\n", "", "devices", "first (ms)", "steady (ms)",
                "of 3 s", "reports/tick");
    // Reports to two listening windows; reports to titles nobody holds; no
    // reports at all (the list work alone).
    const char* labels[3] = {"two windows listening", "no window listening", "reports off"};
    double steady[3][2] = {};
    for (int mode = 0; mode < 3; ++mode) {
        std::optional<Listener> palisand, brolmer;
        if (mode == 0) {
            palisand.emplace("Palisand");
            brolmer.emplace("Brolmer Manager");
        }
        if (mode == 0) {
            const auto [posted, waited] = MeasureReportsAlone(4000, ticks, *palisand, *brolmer);
            std::printf(
                "8,000 reports alone (4,000 to each listening window): posted and flushed %.1f ms "
                "(%.1f us each), each waited for %.1f ms (%.1f us each), ratio %.2f\n",
                posted, posted * 1000.0 / 8000.0, waited, waited * 1000.0 / 8000.0,
                waited / posted);
        }
        for (int k = 0; k < 2; ++k) {
            const TickFigures f =
                MeasureTicks(sizes[k], ticks, mode < 2, palisand ? &*palisand : nullptr,
                             brolmer ? &*brolmer : nullptr);
            steady[mode][k] = f.steadyMs;
            std::printf("%-26s %8d %12.1f %12.1f %9.2f%% %14llu\n", labels[mode], sizes[k],
                        f.firstMs, f.steadyMs, f.steadyMs / 30.0,
                        static_cast<unsigned long long>(f.reportsPerTick));
        }
    }
    std::printf("growth of the steady tick 1,000 -> 4,000:");
    for (int mode = 0; mode < 3; ++mode)
        std::printf(" %s %.2fx%s", labels[mode], steady[mode][1] / steady[mode][0],
                    mode < 2 ? "," : "");
    std::printf(" (linear would be 4x)\n");
    std::printf(
        "goal, under 5%% of the interval with 4,000 devices reporting to two listening windows: "
        "%.2f%% (list work alone %.2f%%; the reports add %.1f us each)\n",
        steady[0][1] / 30.0, steady[2][1] / 30.0, (steady[0][1] - steady[2][1]) * 1000.0 / 8000.0);

    std::printf("A sibling that never reads (\"Palisand\"), 500 devices, %d ticks:\n", ticks);
    std::printf("%-30s %18s %22s %20s %12s %10s\n", "", "longest tick (ms)",
                "longest probe gap (s)", "Brolmer reports/tick", "Brolmer 107", "skipped");
    StallFigures stall[2];
    for (int stalled = 1; stalled >= 0; --stalled) {
        const StallFigures f = MeasureStalledSibling(500, ticks, stalled == 1);
        stall[stalled] = f;
        std::printf("%-30s %18.1f %22.2f %20llu %12llu %10llu\n",
                    stalled ? "Palisand never reads" : "both read", f.longestRefreshMs,
                    3.0 + f.longestRefreshMs / 1000.0,
                    static_cast<unsigned long long>(f.otherPerTick),
                    static_cast<unsigned long long>(f.otherLost),
                    static_cast<unsigned long long>(f.skipped));
    }
    std::printf(
        "goal, longest gap between scan requests under 3.5 s with a stalled sibling: %.2f s "
        "(longest tick %.1fx that with both reading); Brolmer at full rate: %s; no false 107: %s\n",
        3.0 + stall[1].longestRefreshMs / 1000.0,
        stall[1].longestRefreshMs / std::max(stall[0].longestRefreshMs, 0.001),
        stall[1].otherPerTick == 500 ? "yes" : "no", stall[1].otherLost == 0 ? "yes" : "no");

    {
        const int jticks = std::max(ticks, 9);
        std::printf(
            "Journal: 4,000 devices, each readdressed every tick (a device event each), "
            "%d ticks, reports off:\n",
            jticks);
        std::printf("%-14s %12s %10s %16s\n", "", "steady (ms)", "of 3 s", "records written");
        // Off, on, off, on: the pairs side by side, the medians of each.
        double off[2], on[2];
        uint64_t written = 0;
        for (int round = 0; round < 2; ++round) {
            off[round] = MeasureJournalTicks(4000, jticks, false).first;
            const auto [ms, records] = MeasureJournalTicks(4000, jticks, true);
            on[round] = ms;
            written += records;
        }
        const double offMs = std::min(off[0], off[1]), onMs = std::min(on[0], on[1]);
        std::printf("%-14s %12.1f %9.2f%% %16s\n", "journal off", offMs, offMs / 30.0, "-");
        std::printf("%-14s %12.1f %9.2f%% %16llu\n", "journal on", onMs, onMs / 30.0,
                    static_cast<unsigned long long>(written / 2));
        std::printf(
            "goal, the journal's cost under 0.2%% of the 3 s interval: %.3f%% "
            "(%.2f ms a tick, %.2f us a record; tick ratio on/off %.3f)\n",
            std::max(0.0, onMs - offMs) / 30.0, onMs - offMs, (onMs - offMs) * 1000.0 / 4000.0,
            onMs / offMs);
    }

    std::printf("MAC matching, one lookup per device:\n");
    std::printf("%8s %14s %14s\n", "devices", "index (ms)", "row walk (ms)");
    std::pair<double, double> m[2];
    for (int k = 0; k < 2; ++k) {
        m[k] = MeasureMatching(sizes[k]);
        std::printf("%8d %14.3f %14.1f\n", sizes[k], m[k].first, m[k].second);
    }
    std::printf("growth 1,000 -> 4,000: index %.1fx, row walk %.1fx (quadratic would be 16x)\n",
                m[1].first / m[0].first, m[1].second / m[0].second);

    // The flood's tick, in which rows come and go by the thousand.
    std::printf("\nFlood tick: a third of the rows age out, as many new devices answer\n");
    std::printf("%-22s %8s %8s %10s %12s %12s %10s %8s\n", "", "offered", "in map", "rows",
                "tick (ms)", "us/device", "of 3 s", "ratio");
    const int limit = devlink::kDefaultMaxDevices;
    const struct {
        const char* label;
        int offered, limit;
    } churns[] = {{"4,000 devices", 4000, 6000},
                  {"10,000 devices", 10000, 15000},
                  {"at the limit (10,000)", 15000, limit}};
    double perDevice4000 = 0;
    for (const auto& c : churns) {
        const ChurnFigures f = MeasureChurn(c.offered, c.limit, ticks);
        const double perDevice = f.tickMs * 1000.0 / double(f.mapped);
        if (perDevice4000 == 0)
            perDevice4000 = perDevice;
        std::printf(
            "%-22s %8d %8zu %10d %12.1f %12.2f %9.2f%% %7.2fx%s\n", c.label, c.offered, f.mapped,
            f.rows, f.tickMs, perDevice, f.tickMs / 30.0, perDevice / perDevice4000,
            f.dropped ? (" (" + std::to_string(f.dropped) + " dropped a tick)").c_str() : "");
    }
    std::printf("goal: each within 1.5x of the cost per device at 4,000 (linear)\n");

    const std::vector<double> keys = MeasureTyping(4000, QStringLiteral("Cabinet 12"));
    const double worst = *std::max_element(keys.begin(), keys.end());
    std::vector<double> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    std::printf(
        "\nFilter with 4,000 rows, %zu keystrokes typed and erased through the shown "
        "view: median %.1f ms, longest %.1f ms (goal under 50 ms)\n",
        keys.size(), sorted[sorted.size() / 2], worst);

    const int floodSec = std::getenv("KELMORA_FLOOD_SECONDS")
                             ? std::max(5, std::atoi(std::getenv("KELMORA_FLOOD_SECONDS")))
                             : 60;
    const long floodDevices = long(100000) * floodSec / 60;
    const bench::FloodFigures flood =
        bench::RunFlood(floodDevices, floodSec, 0, VEYRA_PATH, VEYRACTL_PATH);
    if (!flood.ran) {
        std::printf("\nFlood on a veth link: not run (%s)\n", flood.why.c_str());
        return 0;
    }
    std::printf(
        "\nFlood on a veth link: %ld new MACs in %d s (%.0f a second), veyractl every "
        "second\n",
        flood.sent, floodSec, double(flood.sent) / floodSec);
    std::printf(
        "  answers: %d commands, %d unanswered, median %.1f ms, longest %.1f ms (goal "
        "under 200 ms)\n",
        flood.commands, flood.failed, flood.medianMs, flood.longestMs);
    std::printf(
        "  veyra's peak RSS %.1f MiB (goal under 128 MiB); SIGTERM during the flood: "
        "ended in %.0f ms%s\n",
        flood.peakRssMiB, flood.termMs, flood.why.empty() ? "" : (" — " + flood.why).c_str());
    return 0;
}
