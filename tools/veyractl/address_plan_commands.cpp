/*
 * Drives a running veyra window by copy-data messages to list its devices, apply an address plan
 * and write a commissioning report. The commands share one helper class that opens a reply window,
 * can ask for a scan on a named adapter, and gathers complete refreshes of the device table. Its
 * start step must succeed before any wait, because it creates the server that the waits pump.
 * Applying a plan compares it with one refresh, sends the changes, then judges them by later
 * refreshes. Plan results and written reports are also recorded in the journal.
 */
#include "tools/veyractl/address_plan_commands.h"

#include "app/copydata_commands.h"
#include "app/copydata_records.h"
#include "core/commissioning_report.h"
#include "core/journal_chain.h"
#include "core/journal_entries.h"
#include "core/journal_files.h"
#include "core/journal_query.h"
#include "core/journal_writer.h"
#include "core/rollout_facts.h"
#include "core/user_files.h"
#include "devlink/address_plan.h"
#include "devlink/device_report.h"
#include "devlink/device_table.h"
#include "devlink/plan_journal.h"
#include "devlink/report_devices.h"
#include "tools/veyractl/exit_codes.h"
#include "tools/veyractl/listen_window.h"
#include "tools/veyractl/payloads.h"
#include "tools/veyractl/refresh_cycles.h"
#include "tools/veyractl/sibling_io.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

namespace kelmora::veyractl {

namespace {

using devlink::DeviceTableRow;
using nlohmann::json;
using Refresh = std::vector<DeviceTableRow>;

// veyra's window and the report window, with the refreshes heard on it.
class Sibling {
  public:
    explicit Sibling(const SiblingOptions& options) : options_(options) {}

    // 0, or the exit status after saying why on stderr.
    int Start() {
        // Tested before the reply window opens, so a veyra that is not running gets its own exit
        // status instead of a timeout later.
        if (!platform::CopyDataWindowExists(options_.to)) {
            std::fprintf(stderr, "veyractl: no window \"%s\" (is veyra running here?)\n",
                         options_.to.c_str());
            return kExitNoWindow;
        }
        // The handler only stores what arrives; the wait loops look at cycles_ and factsReplies_
        // after each ServePending. It captures this, so the object must stay where it is while the
        // server lives.
        server_ = ListenAs(
            options_.as,
            [this](uint32_t, uint32_t code, const uint8_t* payload, size_t length) -> int64_t {
                devlink::DeviceReportTexts report;
                // Report and lost messages share one payload layout, and the flag tells cycles_
                // which one came. A payload that does not decode is dropped without a message.
                if ((code == devlink::MSG_DEVICE_REPORT || code == devlink::MSG_DEVICE_LOST) &&
                    devlink::DecodeDeviceReport(payload, length, &report))
                    cycles_.OnReport(report, code == devlink::MSG_DEVICE_LOST);
                // strnlen bounds the read, so a reply without a terminating null is taken whole,
                // and one with a null is cut there.
                if (code == core::MSG_ROLLOUT_FACTS_REPLY)
                    factsReplies_.emplace_back(
                        reinterpret_cast<const char*>(payload),
                        strnlen(reinterpret_cast<const char*>(payload), length));
                return 0;
            });
        if (!server_)
            return kExitFailed;
        if (!options_.adapter.empty()) {
            // Without an adapter this message is skipped and the refreshes must come from a scan
            // already under way. The length is size() + 1 so that the terminating null travels
            // too.
            const std::string text = AdapterText(options_.adapter);
            if (!Send("scan-adapter", app::MSG_SCAN_ADAPTER, text.c_str(), text.size() + 1))
                return kExitFailed;
        }
        return 0;
    }

    // Reduces the send status to yes or no. Callers that get false leave without printing a
    // message of their own.
    bool Send(const char* what, uint32_t code, const void* payload, size_t length) {
        return SendOrSay(options_.to, what, code, payload, length, 60000) ==
               platform::SendStatus::kOk;
    }

    // Waits until `count` refreshes have completed, or `done` holds after one,
    // or the time limit passes. Returns what completed.
    std::vector<Refresh> WaitRefreshes(size_t count,
                                       const std::function<bool(const Refresh&)>& done) {
        std::vector<Refresh> got;
        // The limit may have a fraction: 2.5 s becomes 2500 ms. The steady clock keeps a change of
        // the system time from stretching or cutting the wait.
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(int64_t(options_.timeoutSec * 1000));
        // The count is tested only between passes. If two refreshes complete in one pass while
        // count is 1, both are returned, so callers wanting one take front().
        while (got.size() < count && std::chrono::steady_clock::now() < end) {
            server_->ServePending(200);
            for (Refresh& r : cycles_.TakeCompleted()) {
                got.push_back(std::move(r));
                // Tested after the refresh is stored, so the one that satisfied it is the last
                // element returned. Later refreshes of the same batch are left out.
                if (done && done(got.back()))
                    return got;
            }
        }
        // After a timeout this holds what did complete, possibly nothing. Callers treat an empty
        // result as a failure.
        return got;
    }

    void Restart() { cycles_.Restart(); }

    // The scan's link-layer devices with their ring fields (the rollout
    // facts query); nothing from a veyra that does not answer it.
    std::vector<core::RolloutDeviceFacts> Facts() {
        // The query carries this side's own window title, the one the handler above listens under.
        const std::string query = core::EncodeFactsQuery({options_.as, {}, 0, false});
        if (!Send("rollout facts query", core::MSG_ROLLOUT_FACTS, query.data(), query.size()))
            return {};
        // This wait has its own three seconds, apart from the user's time limit, and ends at the
        // first reply.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (factsReplies_.empty() && std::chrono::steady_clock::now() < end)
            server_->ServePending(100);
        if (factsReplies_.empty())
            return {};
        // Only the first reply is read. One that does not decode gives the same empty list as
        // silence, so the report goes on without ring data.
        auto facts = core::DecodeFacts(factsReplies_.front(), core::SteadySeconds());
        return facts ? facts->devices : std::vector<core::RolloutDeviceFacts>{};
    }

    void NoRefreshMessage() const {
        std::fprintf(stderr,
                     "veyractl: no complete refresh reached \"%s\" within %g s; is a scan "
                     "running (--adapter starts one) and does veyra report to that title?\n",
                     options_.as.c_str(), options_.timeoutSec);
    }

  private:
    SiblingOptions options_;
    RefreshCycles cycles_;
    std::vector<std::string> factsReplies_;
    // Declared last and so destroyed first: its handler writes to cycles_ and factsReplies_, which
    // must outlive it.
    std::unique_ptr<platform::CopyDataServer> server_;
};

// Goes to stderr so that JSON or CSV on stdout stays readable by another program.
void WarnDuplicates(const std::vector<devlink::DuplicateAddress>& duplicates) {
    for (const auto& d : duplicates)
        std::fprintf(stderr, "veyractl: %s\n", devlink::DuplicateAddressNote(d).c_str());
}

std::string Planned(const devlink::PlanEntry& e) {
    return devlink::PlanAddressText(e.ip) + "/" + devlink::PlanAddressText(e.mask) + " gw " +
           devlink::PlanAddressText(e.gateway);
}

std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items)
        out += (out.empty() ? "" : ", ") + i;
    return out;
}

}  // namespace

// The plan as the journal keeps it, with the window it went to.
void RecordPlan(const std::string& path, const std::string& text, const SiblingOptions& options,
                const std::vector<devlink::PlanStep>& steps, const std::vector<Refresh>& after,
                size_t sent) {
    // One outcome for each step in the same order, so index i means the same plan entry in both
    // lists.
    std::vector<devlink::PlanOutcome> outcomes;
    for (const auto& s : steps)
        outcomes.push_back(devlink::ClassifyOutcome(s, after));
    core::JournalEntry e =
        devlink::PlanJournalEntry(path, text, options.adapter, steps, outcomes, sent);
    e.details["to"] = options.to;
    core::Record(std::move(e));
}

int RunDevices(const SiblingOptions& options, TableFormat format) {
    Sibling sibling(options);
    if (int status = sibling.Start())
        return status;
    // A null predicate leaves only the count and the time limit to end the wait.
    std::vector<Refresh> got = sibling.WaitRefreshes(1, nullptr);
    if (got.empty()) {
        sibling.NoRefreshMessage();
        return kExitFailed;
    }
    Refresh rows = std::move(got.front());
    // Runs before the output because it receives the rows by pointer; any mark it sets is then
    // part of what is printed.
    WarnDuplicates(devlink::MarkDuplicateAddresses(&rows));
    switch (format) {
        case TableFormat::kText:
            std::cout << devlink::DeviceTableText(rows);
            break;
        case TableFormat::kJson:
            std::cout << devlink::DeviceTableJson(rows) << "\n";
            break;
        case TableFormat::kCsv:
            std::cout << devlink::DeviceTableCsv(rows);
            break;
    }
    std::cout.flush();
    return 0;
}

// Works in stages: parse, compare, preview, send, watch. No address change goes out until the
// whole plan has parsed and no entry is refused. The result is 0 only for an accepted dry run or
// when every step is seen applied.
int RunPlanApply(const SiblingOptions& options, const PlanApplyOptions& planOptions) {
    std::ifstream in(planOptions.planPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "veyractl: cannot read the plan %s\n", planOptions.planPath.c_str());
        return kExitUsage;
    }
    // The whole text is kept, not just the parsed entries, because RecordPlan passes it on for the
    // journal entry.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const devlink::AddressPlan plan = devlink::ParseAddressPlan(text);
    // Every bad line is printed before leaving, so one run shows all that needs correcting.
    for (const auto& e : plan.errors)
        std::fprintf(stderr, "veyractl: %s:%d: %s\n", planOptions.planPath.c_str(), e.line,
                     e.reason.c_str());
    if (!plan.ok()) {
        std::fprintf(stderr, "veyractl: the plan has %zu bad line%s; nothing was sent\n",
                     plan.errors.size(), plan.errors.size() == 1 ? "" : "s");
        return kExitUsage;
    }
    // Without this stop an empty plan would reach the final test with 0 applied of 0 steps, which
    // compares equal and would count as success.
    if (plan.entries.empty()) {
        std::fprintf(stderr, "veyractl: the plan names no device\n");
        return kExitUsage;
    }

    Sibling sibling(options);
    if (int status = sibling.Start())
        return status;
    std::vector<Refresh> first = sibling.WaitRefreshes(1, nullptr);
    if (first.empty()) {
        sibling.NoRefreshMessage();
        return kExitFailed;
    }
    // The actions are fixed here from a single refresh. They decide what is previewed, what is
    // sent and which devices the later wait looks for.
    const std::vector<devlink::PlanStep> steps = devlink::ComparePlan(plan.entries, first.front());

    // The preview: what each entry will do.
    std::vector<std::vector<std::string>> preview = {{"MAC", "NOW", "PLANNED", "ACTION"}};
    bool refused = false;
    for (const auto& s : steps) {
        // The send loop makes the same call with the same arguments, so the preview and the sends
        // agree.
        const bool sends = devlink::StepSends(s, planOptions.allowDuplicates);
        std::string action = devlink::PlanActionName(s.action);
        if (s.action == devlink::PlanAction::kDuplicate) {
            action += sends ? " (sent: --allow-duplicates)" : " (refused)";
            // One refused entry holds back the whole plan: with 20 steps and 1 refused, none is
            // sent. The loop still runs on, so the preview shows every conflict.
            refused |= !sends;
            std::fprintf(stderr,
                         "veyractl: %s: %s for %s is held by %s, which the plan does not "
                         "readdress\n",
                         planOptions.planPath.c_str(), devlink::PlanAddressText(s.entry.ip).c_str(),
                         s.entry.mac.c_str(), Joined(s.conflicts).c_str());
        }
        if (planOptions.json) {
            // Here the action stays a bare name and the decision to send has its own field, while
            // the text table adds it in brackets after the action.
            PrintJsonLine({{"mac", s.entry.mac},
                           {"line", s.entry.line},
                           {"now", s.seen.ip},
                           {"ip", devlink::PlanAddressText(s.entry.ip)},
                           {"mask", devlink::PlanAddressText(s.entry.mask)},
                           {"gateway", devlink::PlanAddressText(s.entry.gateway)},
                           {"action", devlink::PlanActionName(s.action)},
                           {"path", devlink::PlanPathName(s.path)},
                           {"send", sends},
                           {"conflicts", s.conflicts}});
        } else {
            preview.push_back(
                {s.entry.mac, s.seen.ip.empty() ? "-" : s.seen.ip, Planned(s.entry), action});
        }
    }
    if (!planOptions.json)
        std::cout << devlink::AlignColumns(preview) << std::flush;
    // Comes before the dry-run test, so a dry run of a refused plan also ends with a failure
    // status.
    if (refused) {
        std::fprintf(stderr,
                     "veyractl: the plan would give devices addresses that others hold; nothing "
                     "was sent (--allow-duplicates sends it all the same)\n");
        return kExitUpdateFailed;
    }
    // Only the address changes are held back. Start has already sent the scan-adapter message if
    // an adapter was named.
    if (planOptions.dryRun) {
        std::fprintf(stderr, "veyractl: dry run: nothing was sent\n");
        return 0;
    }

    // The sends. The device reports do not say which protocol a device
    // speaks, so each change goes out both ways: the IP-setting request (302;
    // veyra fills in its adapter's MAC as the frames' source) and the UDP set
    // request (103, with the device's model; veyra adds the credential). A
    // device ignores the request of the other protocol.
    size_t sent = 0;
    bool saidBoth = false;
    for (const auto& s : steps) {
        if (!devlink::StepSends(s, planOptions.allowDuplicates))
            continue;
        // Printed at the first step it concerns and not again, however many devices follow.
        if (s.path == devlink::PlanPath::kEither && !saidBoth) {
            std::fprintf(stderr,
                         "veyractl: the reports do not say which devices are link-layer and "
                         "which specific-type (UDP) ones: each change is sent as code 302 and as "
                         "code 103\n");
            saidBoth = true;
        }
        const auto mac = *ParseMac(s.entry.mac);
        const devlink::PlanEntry& e = s.entry;
        if (devlink::PathSendsIpSetting(s.path)) {
            const app::IpSetNetRecord record =
                app::MakeIpSetNetRecord(mac.data(), e.ip, e.mask, e.gateway);
            if (!sibling.Send("ip-set-net", app::MSG_IP_SET_NET, &record, sizeof record))
                return kExitFailed;
        }
        if (devlink::PathSendsSpecificSet(s.path)) {
            const app::SpecificSetParams params =
                app::MakeSpecificSetParams(mac.data(), e.ip, e.mask, e.gateway, s.seen.model);
            if (!sibling.Send("specific-ip-set", app::MSG_SPECIFIC_IP_SET, &params, sizeof params))
                return kExitFailed;
            // Spaces out the UDP set requests; steps sent only as code 302 do not pause. A hundred
            // such devices add about one second.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Counts devices, not messages: a step sent both ways adds one.
        ++sent;
    }

    // Only refreshes begun after the sends count.
    std::vector<Refresh> after;
    // With nothing sent there is no change to wait for, so the first refresh is judged as it is.
    // It may be moved because the steps were already made from it.
    if (sent == 0) {
        after = std::move(first);
    } else {
        // Drops a refresh that was partly gathered while the sends went out, since it could mix
        // old and new addresses.
        sibling.Restart();
        std::vector<Refresh> got =
            sibling.WaitRefreshes(devlink::kPlanRefreshesWatched, [&](const Refresh& r) {
                // Wraps the one refresh in a list so it is judged alone: all the awaited devices
                // must be applied in the same refresh for the wait to end early.
                const std::vector<Refresh> latest{r};
                // Devices absent at the comparison are passed over, or waiting for them could use
                // up the whole watch. They still count in the final total.
                for (const auto& s : steps)
                    if (s.action != devlink::PlanAction::kNotPresent &&
                        devlink::ClassifyOutcome(s, latest) != devlink::PlanOutcome::kApplied)
                        return false;
                return true;
            });
        if (got.empty()) {
            sibling.NoRefreshMessage();
            std::fprintf(stderr,
                         "veyractl: the outcome is unknown; %zu device%s were sent their "
                         "settings\n",
                         sent, sent == 1 ? "" : "s");
            return kExitFailed;
        }
        after = std::move(got);
    }

    std::vector<std::vector<std::string>> table = {{"MAC", "PLANNED", "SEEN", "RESULT"}};
    size_t applied = 0;
    for (const auto& s : steps) {
        // Judged here over all the refreshes kept, unlike the early stop, which looks at one at a
        // time.
        const devlink::PlanOutcome outcome = devlink::ClassifyOutcome(s, after);
        applied += outcome == devlink::PlanOutcome::kApplied ? 1 : 0;
        std::string seen;
        // Walks from the newest refresh back until an address is found. If a device is missing
        // from the third of three refreshes but listed in the second, the second's address is
        // shown. If one refresh has several rows for the MAC, its last row counts.
        for (auto it = after.rbegin(); it != after.rend() && seen.empty(); ++it)
            for (const auto& row : *it)
                if (devlink::SameMac(row.mac, s.entry.mac))
                    seen = row.ip;
        if (planOptions.json)
            PrintJsonLine({{"mac", s.entry.mac},
                           {"ip", devlink::PlanAddressText(s.entry.ip)},
                           {"seen", seen},
                           {"result", devlink::PlanOutcomeName(outcome)}});
        else
            table.push_back({s.entry.mac, devlink::PlanAddressText(s.entry.ip),
                             seen.empty() ? "-" : seen, devlink::PlanOutcomeName(outcome)});
    }
    // Every step must be applied, including those for which nothing was sent: 9 of 10 gives the
    // failure status.
    const bool ok = applied == steps.size();
    // Recorded whether or not the plan succeeded, and also when nothing needed sending. Refused
    // plans and dry runs have returned before this point.
    RecordPlan(planOptions.planPath, text, options, steps, after, sent);
    if (planOptions.json)
        PrintJsonLine({{"command", "plan apply"},
                       {"planned", steps.size()},
                       {"sent", sent},
                       {"applied", applied},
                       {"result", ok ? "ok" : "failed"}});
    else
        std::cout << "\n" << devlink::AlignColumns(table) << std::flush;
    return ok ? 0 : kExitUpdateFailed;
}

int RunReport(const SiblingOptions& options, const ReportOptions& report) {
    std::string site = report.site;
    // A name given on the command line is stored, so later reports run without one can read it
    // back.
    if (site.empty())
        site = core::ReadSiteName();
    else
        core::WriteSiteName(site);
    // Building it opens nothing; an offline report never calls Start and so needs no window.
    Sibling sibling(options);
    std::vector<Refresh> got;
    std::vector<core::RolloutDeviceFacts> facts;
    if (report.offline) {
        // The journal's part only: no window asked.
    } else {
        if (int status = sibling.Start())
            return status;
        got = sibling.WaitRefreshes(1, nullptr);
        if (got.empty()) {
            sibling.NoRefreshMessage();
            return kExitFailed;
        }
        facts = sibling.Facts();
    }
    core::CommissioningReport r;
    r.site = site;
    r.program = "veyractl";
    r.adapter = options.adapter;
    // An offline run has no refresh, and front() on an empty vector is undefined. The device list
    // then stays empty.
    if (!got.empty())
        r.devices = devlink::ReportDevicesFrom(got.front(), facts);
    r.rings = core::RingsFromFacts(facts);
    std::string error;
    // A journal problem is printed but does not stop the report, which is written with what was
    // filled in.
    if (!core::FillJournalPart(&r, core::JournalPath(), report.keepFiles, report.sinceWall, &error))
        std::fprintf(stderr, "veyractl: %s\n", error.c_str());
    const std::string html = core::CommissioningReportHtml(r);
    if (!core::WriteReportFile(report.out, html, &error)) {
        std::fprintf(stderr, "veyractl: %s\n", error.c_str());
        return kExitFailed;
    }
    // Recorded only once the file is written, so a failed write leaves no entry. The journal part
    // was filled earlier, so neither the report nor the head printed below includes this entry.
    core::Record(core::ReportEntry(r, report.out, html));
    // A broken chain shows in this line but not in the exit status, which is 0 once the report is
    // written.
    PrintJsonLine({{"command", "report"},
                   {"out", report.out},
                   {"devices", r.devices.size()},
                   {"rings", r.rings.size()},
                   {"changes", r.changes.size()},
                   {"journal_head", r.chainHead},
                   {"chain", r.chainOk ? "whole" : "broken"}});
    return 0;
}

}  // namespace kelmora::veyractl
