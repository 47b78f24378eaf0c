/*
 * Runs one firmware job from the image check to the final report, as a loop around the rollout
 * engine. The listening window's callback queues messages from veyra; each round takes them, feeds
 * them to the engine, sends the groups it releases and shows what changed. Before that loop the
 * window must be listening, the optional scan and the TFTP server started, and first facts
 * gathered, because the engine is built from them. SIGINT and SIGTERM only set a flag, so a job
 * that reached the engine still gets its report and summary.
 */
#include "tools/veyractl/fw_update.h"

#include "core/journal_entries.h"
#include "core/journal_writer.h"
#include "core/link_down_text.h"
#include "core/rollout_facts.h"
#include "core/rollout_report.h"
#include "devlink/device_report.h"
#include "platform/adapter_table.h"
#include "platform/copydata_bus.h"
#include "tools/veyractl/exit_codes.h"
#include "tools/veyractl/job_images.h"
#include "tools/veyractl/listen_window.h"
#include "tools/veyractl/payloads.h"
#include "tools/veyractl/rollout_follower.h"
#include "tools/veyractl/sibling_io.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelmora::veyractl {

namespace {

using nlohmann::json;

// A signal handler may portably write little more than a volatile sig_atomic_t. The loops poll it,
// so an interrupt takes effect once the current send or wait returns.
volatile std::sig_atomic_t g_interrupted = 0;
void OnSignal(int) {
    g_interrupted = 1;
}

double Now() {
    return core::SteadySeconds();
}

double WallNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The listening window and the sends to veyra's window.
class VeyraLink {
  public:
    explicit VeyraLink(const FwUpdateOptions& options) : options_(options) {}

    // The callback captures this, so the link must stay at one address while it listens. It only
    // files what arrives; the loops fetch it later through TakeStatuses and TakeReplies.
    bool Listen() {
        server_ = ListenAs(
            options_.as,
            [this](uint32_t, uint32_t code, const uint8_t* payload, size_t length) -> int64_t {
                // A shorter payload is ignored, since copying a whole record would read past its
                // end; a longer one is accepted and its tail left unused.
                if (code == app::MSG_FW_STATUS && length >= sizeof(app::FwStatusReport)) {
                    app::FwStatusReport r;
                    std::memcpy(&r, payload, sizeof r);
                    statuses_.emplace_back(devlink::ReportSlotText(r.mac),
                                           devlink::ReportSlotText(r.status));
                } else if (code == core::MSG_ROLLOUT_FACTS_REPLY) {
                    std::string text(reinterpret_cast<const char*>(payload), length);
                    // The sender may count the C terminator in the length: "ab" sent as three
                    // bytes is cut back to two characters before decoding.
                    while (!text.empty() && text.back() == '\0')
                        text.pop_back();
                    replies_.push_back(std::move(text));
                }
                return 0;
            });
        return server_ != nullptr;
    }

    // Says why on stderr when veyra did not take it.
    platform::SendStatus Send(const char* what, uint32_t code, const void* payload, size_t length,
                              int timeoutMs = 60000) {
        return SendOrSay(options_.to, what, code, payload, length, timeoutMs);
    }

    // The answer comes as a separate message to the title in `as`, so kOk says only that veyra
    // took the query.
    platform::SendStatus Query(const std::vector<std::string>& macs, uint64_t since, bool scanNow) {
        const std::string text = core::EncodeFactsQuery({options_.as, macs, since, scanNow});
        // A query that waits long would hold up the status reports behind it.
        return Send("rollout facts query", core::MSG_ROLLOUT_FACTS, text.data(), text.size(),
                    10000);
    }

    void Serve(int waitMs) { server_->ServePending(waitMs); }

    // Leaves the queue empty, so each status is handed out once, in order of arrival.
    std::vector<std::pair<std::string, std::string>> TakeStatuses() {
        return std::exchange(statuses_, {});
    }
    std::vector<std::string> TakeReplies() { return std::exchange(replies_, {}); }

  private:
    const FwUpdateOptions& options_;
    std::unique_ptr<platform::CopyDataServer> server_;
    std::vector<std::pair<std::string, std::string>> statuses_;
    std::vector<std::string> replies_;
};

// The scan as the follower knows it: the latest answer of each device.
struct KnownFacts {
    std::map<std::string, core::RolloutDeviceFacts> devices;
    uint64_t nextSeq = 0;
    core::RolloutLink link;

    // Devices missing from an answer keep their earlier entry, so partial answers add up. nextSeq
    // only rises: 12 followed by a late 9 stays 12.
    void Merge(const core::RolloutFacts& f) {
        for (const core::RolloutDeviceFacts& d : f.devices)
            devices[d.mac] = d;
        nextSeq = std::max(nextSeq, f.nextSeq);
        link = f.link;
    }
    std::vector<core::RolloutDeviceFacts> List() const {
        std::vector<core::RolloutDeviceFacts> out;
        for (const auto& [mac, d] : devices)
            out.push_back(d);
        return out;
    }
    bool HasAll(const std::vector<std::string>& macs) const {
        return std::all_of(macs.begin(), macs.end(),
                           [&](const std::string& m) { return devices.count(m) != 0; });
    }
};

// How long the start waits for targets the scan has not shown yet, asking
// for a scan now meanwhile: more than one scan interval (3 s).
constexpr double kTargetWaitSec = 4;

// Asks until veyra answers, then until every target is in the scan and the
// transfers from before the job have been read past (or kTargetWaitSec has
// passed: a target the scan does not show runs as a device outside rings).
// Returns the exit status on failure, 0 with *facts filled otherwise.
int FirstFacts(VeyraLink& link, const std::vector<std::string>& macs, double limitSec,
               KnownFacts* facts) {
    // Two deadlines apply in turn: limitSec up to the first decodable reply, then kTargetWaitSec
    // counted from that reply. With a limit of 20 and a reply at second 18, the wait can last
    // until about second 22.
    const double start = Now();
    // Below zero means "not yet"; for lastQuery this makes the first query go out at once.
    double lastQuery = -1, firstReply = -1;
    bool caughtUp = false;
    while (!g_interrupted) {
        const double now = Now();
        if (firstReply < 0 && now - start > limitSec) {
            std::fprintf(stderr,
                         "veyractl: veyra did not answer the rollout query (is it older than "
                         "this veyractl?)\n");
            return kExitFailed;
        }
        if (firstReply >= 0 &&
            ((facts->HasAll(macs) && caughtUp) || now - firstReply > kTargetWaitSec))
            return 0;
        // Before the first answer once a second; then as a device is awaited.
        const double interval = firstReply < 0 ? 1.0 : 0.25;
        if (lastQuery < 0 || now - lastQuery >= interval) {
            lastQuery = now;
            const auto status = link.Query(macs, facts->nextSeq, firstReply >= 0);
            if (status == platform::SendStatus::kNoWindow)
                return kExitNoWindow;
            // Any failed send ends the start, whereas the main loop's queries give up only when
            // the window is missing.
            if (status != platform::SendStatus::kOk)
                return kExitFailed;
        }
        link.Serve(50);
        for (const std::string& text : link.TakeReplies()) {
            // An undecodable reply does not count as the first answer, so the limit keeps running.
            auto f = core::DecodeFacts(text, Now());
            if (!f)
                continue;
            if (firstReply < 0)
                firstReply = Now();
            // An answer that still carries transfers calls for another query from the raised
            // nextSeq; an empty one shows that the old ones are read.
            caughtUp = f->transfers.empty();
            facts->Merge(*f);
        }
        link.TakeStatuses();  // answers about the job before this one
    }
    // Reached only on an interrupt. The nonzero status makes the caller stop before it builds the
    // engine.
    return kExitUpdateFailed;
}

size_t TerminalColumns() {
    winsize ws{};
    // Without a terminal size the result is 0, which leaves lines uncut; an 80-column window gives
    // 79.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1)
        return ws.ws_col - 1;  // the last column would wrap on some terminals
    return 0;
}

// The table, redrawn in place on a terminal or printed whole on each change.
class TablePrinter {
  public:
    explicit TablePrinter(bool redraw) : redraw_(redraw) {}

    void Print(const std::string& table) {
        std::string out;
        // With 5 lines shown, the cursor goes up five lines and the screen is cleared from there.
        // The count holds only if nothing else was written in between, so link changes get no
        // stderr line of their own while redrawing.
        if (redraw_ && linesShown_ > 0)
            out += "\033[" + std::to_string(linesShown_) + "F\033[J";  // back to the table's top
        const size_t columns = redraw_ ? TerminalColumns() : 0;
        size_t lines = 0;
        std::istringstream in(table);
        // A line that wrapped would fill two screen rows but count as one, and the next redraw
        // would start too low.
        for (std::string line; std::getline(in, line); ++lines)
            out += (columns > 0 ? FitLine(line, columns) : line) + "\n";
        linesShown_ = lines;
        std::cout << out << std::flush;
    }

  private:
    bool redraw_;
    size_t linesShown_ = 0;
};

std::vector<uint64_t> ImageSizes(const app::FwJobRecord& job) {
    std::vector<uint64_t> sizes;
    // Sizes match the job's items by index, so a file that cannot be read gives 0 instead of being
    // left out.
    for (size_t i = 0; i < job.itemCount && i < app::kFwJobSlots; ++i) {
        struct stat st {};
        sizes.push_back(::stat(ImagePath(job, i).c_str(), &st) == 0 ? uint64_t(st.st_size) : 0);
    }
    return sizes;
}

// The PC's address on the adapter, which the job's TFTP server serves on.
std::string AdapterAddress(const std::string& adapter) {
    // Empty when no adapter was named, when the table does not list it, or when it has no address
    // yet.
    if (adapter.empty())
        return {};
    auto entry = platform::LookupAdapter(platform::ReadAdapterTable(), AdapterText(adapter));
    if (!entry || entry->ip == "0.0.0.0")
        return {};
    return entry->ip;
}

}  // namespace

// Failures before the engine exists return directly, with no report, journal entry or summary.
// After that, each way out of the loop passes through all three.
int RunFwUpdate(const FwUpdateOptions& options, const app::FwJobRecord& job) {
    std::vector<std::string> macs;
    for (uint32_t i = 0; i < job.targetCount && i < app::kFwJobSlots; ++i)
        macs.push_back(devlink::MacText(job.targets[i]));
    const std::vector<JobImage> images = InspectJobImages(job);
    if (!ImagesAccepted(images, options.force))
        return kExitFailed;

    // Listening comes before the first send, so that answers have a window to arrive at.
    VeyraLink link(options);
    if (!link.Listen())
        return kExitFailed;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    if (!options.adapter.empty()) {
        const std::string text = AdapterText(options.adapter);
        // The length includes the terminating zero here, while the facts query is sent without
        // one.
        const auto status =
            link.Send("scan-adapter", app::MSG_SCAN_ADAPTER, text.c_str(), text.size() + 1);
        if (status != platform::SendStatus::kOk)
            return status == platform::SendStatus::kNoWindow ? kExitNoWindow : kExitFailed;
    }
    // Asked for before any group is dispatched, so a failure here ends the run while no device has
    // been sent the job.
    if (const auto status = link.Send("tftp-start", app::MSG_TFTP_START, nullptr, 0);
        status != platform::SendStatus::kOk)
        return status == platform::SendStatus::kNoWindow ? kExitNoWindow : kExitFailed;

    KnownFacts facts;
    if (int failed = FirstFacts(link, macs, options.settings.silenceLimitSec, &facts))
        return failed;

    const double startSec = Now();
    // Wall time at the steady clock's zero. With wall time 1000000 at steady 500 this is 999500,
    // and an end at steady 620 becomes 1000120.
    const double wallAtZero = WallNow() - startSec;
    // One snapshot serves both the target list and the engine, so they agree on the starting
    // state.
    const std::vector<core::RolloutDeviceFacts> startFacts = facts.List();
    core::RolloutEngine engine(RolloutTargets(macs, images, startFacts),
                               RolloutJobOf(job, ImageSizes(job)), options.settings, startFacts,
                               startSec);
    // A job started while the link is down waits for it.
    engine.OnLink(facts.link, startSec);
    core::RolloutLink linkShown;

    const bool redraw = !options.json && ::isatty(STDOUT_FILENO);
    TablePrinter table(redraw);
    std::map<std::string, RowShown> shown;
    uint64_t fedUpTo = facts.nextSeq;  // transfers before the job are not this job's
    double lastQuery = startSec, lastDraw = -1;
    int exitStatus = 0;
    bool first = true;
    while (!g_interrupted) {
        // One time for the whole round, so everything taken in it has the same age for the engine.
        const double now = Now();
        for (const auto& [mac, status] : link.TakeStatuses())
            engine.OnStatus(mac, status, now);
        for (const std::string& text : link.TakeReplies()) {
            auto f = core::DecodeFacts(text, now);
            if (!f)
                continue;
            // The engine keeps the latest answer of each device itself.
            facts.nextSeq = std::max(facts.nextSeq, f->nextSeq);
            // The link first: answers after its return count with the clocks running.
            engine.OnLink(f->link, now);
            engine.OnFacts(f->devices, now);
            for (const core::RolloutTransfer& t : f->transfers) {
                // Answers can overlap: with fedUpTo at 7, an answer holding 7 and 8 feeds only 8.
                // This relies on ascending numbers within an answer.
                if (t.seq <= fedUpTo)
                    continue;
                fedUpTo = t.seq;
                engine.OnTransfer(t, now);
            }
        }
        // Runs after the round's news is fed in and before dispatches are taken, so a group
        // released here goes out in the same round.
        engine.Tick(now);
        bool gone = false;
        for (const std::vector<std::string>& group : engine.TakeDispatches()) {
            auto record = GroupJob(job, group);
            if (!record)
                continue;  // cannot happen: the MACs come from the job itself
            // The |= still evaluates every send, so one group finding no window does not skip the
            // next. The loss is acted on after the table is drawn.
            gone |= link.Send("firmware job", options.code, record.get(), sizeof *record) ==
                    platform::SendStatus::kNoWindow;
        }

        // Must be worked out before linkShown is updated below. The first round counts as a
        // change, so the table appears at once.
        bool changed = first || engine.Link().down != linkShown.down;
        first = false;
        const std::string linkText = core::LinkDownText(engine.Link(), now);
        if (engine.Link().down != linkShown.down) {
            linkShown = engine.Link();
            if (options.json)
                PrintJsonLine(linkShown.down ? json{{"link", "down"}, {"text", linkText}}
                                             : json{{"link", "back"}});
            else if (!redraw)
                std::fprintf(stderr, "veyractl: %s\n",
                             linkShown.down ? linkText.c_str() : "the scan's link is back");
        }
        for (const core::RolloutRow& row : engine.Rows()) {
            // Rows are compared in their displayed form, so a difference that would not show
            // prints nothing.
            const RowShown now_shown = Shown(row);
            auto it = shown.find(row.mac);
            if (it != shown.end() && it->second == now_shown)
                continue;
            shown[row.mac] = now_shown;
            changed = true;
            if (options.json)
                PrintJsonLine(RowChangeJson(row));
        }
        const bool finished = engine.Finished();
        // A terminal also gets a redraw each second to keep the times moving; piped output grows
        // only on a change or at the end.
        if (!options.json && (changed || (redraw && now - lastDraw >= 1) || finished)) {
            table.Print(TableText(
                engine.Rows(), ProgressLine(engine.Rows(), now - startSec, engine.SecondsLeft(now),
                                            finished, linkText)));
            lastDraw = now;
        }
        // Tested before gone, so a job that finished in this round keeps its own result even if
        // the window vanished.
        if (finished)
            break;
        if (gone) {
            std::fprintf(stderr, "veyractl: veyra's window \"%s\" went away\n", options.to.c_str());
            exitStatus = kExitNoWindow;
            break;
        }
        // Faster while a device is awaited in a scan answer.
        const double interval = engine.WantsScan() ? 0.25 : 0.5;
        if (now - lastQuery >= interval) {
            lastQuery = now;
            if (link.Query(macs, facts.nextSeq, engine.WantsScan()) ==
                platform::SendStatus::kNoWindow) {
                exitStatus = kExitNoWindow;
                break;
            }
        }
        link.Serve(50);
    }

    const double endSec = Now();
    core::RolloutReport report;
    report.adapter = options.adapter.empty() ? "" : AdapterText(options.adapter);
    report.server = AdapterAddress(options.adapter);
    report.code = options.code;
    report.policy = core::PolicyName(options.settings.policy);
    report.atATime = options.settings.atATime;
    for (const JobImage& image : images)
        report.images.push_back({image.path, image.name, image.version, image.suffix});
    report.rows = engine.Rows();
    report.wallAtZero = wallAtZero;
    report.startSec = startSec;
    report.endSec = endSec;
    std::string error;
    // A failed write changes neither the exit status nor the summary's result; the journal entry
    // then carries an empty path.
    const std::string reportPath =
        core::WriteReport(report, core::ReportFolder(), wallAtZero + endSec, &error);
    if (reportPath.empty())
        std::fprintf(stderr, "veyractl: the job report was not written: %s\n", error.c_str());
    else
        std::fprintf(stderr, "veyractl: report: %s\n", reportPath.c_str());
    core::Record(core::FirmwareJobEntry(report, reportPath));

    const bool ok = engine.Succeeded();
    // Printed in table mode too. Success is tested first, so an interrupt arriving after every
    // target is done still reads "ok".
    json summary{{"command", "fw-update"},
                 {"code", options.code},
                 {"policy", core::PolicyName(options.settings.policy)},
                 {"targets", SummaryTargets(engine.Rows())},
                 {"result", ok              ? "ok"
                            : g_interrupted ? "interrupted"
                                            : "failed"},
                 {"report", reportPath.empty() ? json(nullptr) : json(reportPath)}};
    PrintJsonLine(summary);
    // A lost window outranks the engine's verdict; an interrupted, unfinished job falls through to
    // kExitUpdateFailed.
    if (exitStatus != 0)
        return exitStatus;
    return ok ? 0 : kExitUpdateFailed;
}

}  // namespace kelmora::veyractl
