// Copy-data commands: sending to sibling windows (and to this one), and the
// dispatch of every command this window receives.
#include "app/veyradlg.h"

#include "app/device_list_view.h"
#include "app/journal_hooks.h"

#include "app/copydata_commands.h"
#include "devlink/device_commands.h"
#include "devlink/device_report.h"
#include "devlink/trace.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <string>

namespace kelmora::app {
namespace {

// A started server binds its addresses at once; one that still has none after
// this long cannot bind them (port 69 without the right, an address the PC
// does not have) and keeps retrying.
constexpr std::chrono::milliseconds kTftpListenCheck{2000};

// A sibling that does not answer in time costs the window at most this long.
constexpr int kSiblingAnswerMs = 3000;
// What one refresh may wait, in all, for one sibling to take its reports:
// a sibling that is slower than that is stalled and skipped, so the scan
// requests (timer 1, every 3 s) are never held by more than this.
constexpr int kReportWaitMs = 200;

}  // namespace

int64_t CveyraDlg::NotifyWindow(const std::string& target, uint32_t code) {
    if (code != 101 && code != 102 && code != 104 && code != 105 && code != 118)
        return -1;
    return SendToWindow(target, code, nullptr, 0);
}

int64_t CveyraDlg::SendToWindow(const std::string& title, uint32_t code, const void* payload,
                                size_t length, bool withSender) {
    // The own window is served directly, also when the bus could not be opened.
    if (title == options_.title)
        return OnCopyData(windowId(), code, static_cast<const uint8_t*>(payload), length);
    auto r = platform::SendCopyData(title, code, static_cast<const uint8_t*>(payload), length,
                                    withSender ? windowId() : 0, kSiblingAnswerMs);
    return r.status == platform::SendStatus::kOk ? r.answer : 0;
}

void CveyraDlg::PostToWindow(const std::string& title, uint32_t code, const void* payload,
                             size_t length) {
    if (title == options_.title) {
        OnCopyData(windowId(), code, static_cast<const uint8_t*>(payload), length);
        return;
    }
    if (auto stalled = stalled_.find(title); stalled != stalled_.end()) {
        ++stalled->second;
        return;
    }
    if (reportingTick_ && absentThisTick_.count(title))
        return;
    int& left = reportWaitLeftMs_.try_emplace(title, kReportWaitMs).first->second;
    const auto start = std::chrono::steady_clock::now();
    const platform::SendStatus status = platform::PostCopyData(
        title, code, static_cast<const uint8_t*>(payload), length, windowId(), std::max(left, 1));
    left -= static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
    if (status == platform::SendStatus::kNoWindow && reportingTick_)
        absentThisTick_.insert(title);
    if (status == platform::SendStatus::kTimeout || left <= 0)
        SkipStalledSibling(title, status == platform::SendStatus::kTimeout ? 1 : 0);
}

void CveyraDlg::FlushReports() {
    for (const auto& [title, left] : reportWaitLeftMs_) {
        if (stalled_.count(title))
            continue;
        if (platform::FlushCopyDataTo(title, std::max(left, 1)) == platform::SendStatus::kTimeout)
            SkipStalledSibling(title, 0);
    }
    reportWaitLeftMs_.clear();
    reportingTick_ = false;
    absentThisTick_.clear();
}

void CveyraDlg::BeginReports() {
    reportWaitLeftMs_.clear();
    reportingTick_ = true;
    absentThisTick_.clear();
    for (auto it = stalled_.begin(); it != stalled_.end();) {
        if (platform::CopyDataUnanswered(it->first) != 0) {
            ++it;
            continue;
        }
        devlink::Diagnostic(it->first + " takes its reports again; " + std::to_string(it->second) +
                            " were skipped");
        it = stalled_.erase(it);
    }
}

void CveyraDlg::SkipStalledSibling(const std::string& title, uint64_t skipped) {
    auto [it, added] = stalled_.try_emplace(title, 0);
    it->second += skipped;
    if (!added)
        return;
    // Once per stall: the window goes on without it until it answers again.
    const auto text =
        dialogs::UiText::Tr("%1 does not take its reports: skipped until it answers again")
            .Arg(title);
    devlink::Diagnostic(text.Source());
    SetStatusText(1, text);
}

uint64_t CveyraDlg::SkippedReports(const std::string& title) const {
    auto it = stalled_.find(title);
    return it != stalled_.end() ? it->second : 0;
}

bool CveyraDlg::SiblingStalled(const std::string& title) const {
    return stalled_.count(title) != 0;
}

void CveyraDlg::ReportStatusAnswer(
    const std::array<uint8_t, devlink::kStatusAnswerRecordSize>& answer) {
    if (destroyed_)
        return;
    ops_.reportFirmwareStatus(answer);
    const FwStatusReport report = devlink::FirmwareStatusReport(answer);
    Q_EMIT firmwareStatusHeard(devlink::ReportSlotText(report.mac),
                               devlink::ReportSlotText(report.status));
}

int64_t CveyraDlg::OnCopyData(uint32_t /*sender*/, uint32_t code, const uint8_t* payload,
                              size_t length) {
    if (destroyed_)
        return 0;
    if (code == MSG_SCAN_BK)
        Trace("MSG_SCAN_BK");
    DecodedCommand cmd = DecodeCommand(code, payload, length);
    JournalCommand(cmd, code, adapterName, *list_);
    using Kind = DecodedCommand::Kind;
    switch (cmd.kind) {
        case Kind::kScanStart:
            StartScan(0, false, true);
            break;
        case Kind::kScanStop: {
            const bool scanning = TimerRunning(1) || TimerRunning(2);
            StopScanTimers();
            ops_.deleteScanStopSession();
            if (scanning) {
                ScanEnded(stopReason_.empty() ? "stop command" : stopReason_);
                // Also when a sibling stopped it: "Scanning..." would claim a live list.
                SetStatusText(0, "ScanStop Device Count:" + std::to_string(list_->RowCount()));
            }
            stopReason_.clear();
            break;
        }
        case Kind::kScanAdapter:
            if (cmd.adapterName.empty())
                break;
            SelectAdapterByName(cmd.adapterName);
            StartScan(cmd.background ? 1 : 0, true, false);
            break;
        case Kind::kSpecificIpSet:
            ops_.specificSendSet(cmd.specific);
            break;
        case Kind::kIpSet:
            ops_.ipSetFromRecord(cmd.ipSet);
            break;
        case Kind::kIpSetNet:
            ops_.ipSetFromRecord(IpSetFromNetRecord(cmd.ipSetNet, adapterMac.data()));
            break;
        case Kind::kAddrPair:
            ops_.sendAddrPair(cmd.addrPair);
            break;
        case Kind::kFirmwareJob:
            ops_.startFirmwareJob(*cmd.firmwareJob, cmd.jobType, FirmwareDirectory);
            // The job goes out; the technician sees why the devices will
            // find nothing to fetch.
            if (std::string problem = ops_.tftpFolderProblem ? ops_.tftpFolderProblem() : "";
                !problem.empty())
                SetStatusText(0, problem);
            break;
        case Kind::kTftpStart: {
            // The sibling gets 0 whatever happens; the technician sees in the
            // status bar why the devices will find no server.
            std::string refused = ops_.tftpStart();
            JournalTftpStart(refused, FirmwareDirectory, adapterName);
            if (!refused.empty()) {
                SetStatusText(0, refused);
                break;
            }
            QTimer::singleShot(kTftpListenCheck, this, [this] {
                std::string problem = ops_.tftpListenProblem();
                if (problem.empty() && ops_.tftpFolderProblem)
                    problem = ops_.tftpFolderProblem();
                if (!problem.empty())
                    SetStatusText(0, problem);
            });
            break;
        }
        case Kind::kPrivate:
            break;
        case Kind::kRolloutFacts:
            AnswerFactsQuery(cmd.factsQuery);
            break;
        case Kind::kIgnored:
            if (cmd.refusal)
                devlink::Diagnostic("copy-data code " + std::to_string(code) +
                                    " ignored: " + cmd.refusal);
            break;
    }
    return 0;
}

}  // namespace kelmora::app
