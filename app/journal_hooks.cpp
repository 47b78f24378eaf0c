/*
 * Writes journal entries for what the window does and sees, such as commands sent, rows written,
 * message boxes, logins and refusals. Some functions record on the spot; others wrap an object or
 * connect to it once and record whenever it acts. Address changes and plans take two steps: the
 * request is remembered in State() when it is made, and JournalAfterRefresh later compares it with
 * the device list or the plan's outcomes. State() has no lock, so code that may run on another
 * thread stays away from it and goes to core::Record or RecordHelperRefused.
 */
#include "app/journal_hooks.h"

#include "app/address_plan_dlg.h"
#include "app/ring_layout.h"
#include "core/device_events.h"
#include "core/journal_writer.h"
#include "devlink/device_protocol.h"
#include "devlink/plan_journal.h"
#include "dialogs/login_dlg.h"
#include "platform/copydata_bus.h"
#include "platform/helper_refusals.h"
#include "platform/ipv4_text.h"

#include <QPointer>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include <arpa/inet.h>

namespace kelmora::app {

namespace {

// The window thread's own: the hooks run there alone.
struct WindowJournalState {
    core::DeviceEventTracker rows;
    core::IpSetFollowUp ipSets;
    core::DuplicateEventTracker duplicates;
    core::RingEventTracker rings;
    struct Plan {
        // Becomes null when the dialog is destroyed, so a later dialog is not taken for the old
        // one even if it gets the same address.
        QPointer<const AddressPlanDialog> dialog;
        std::string path, text;
        // Set when the plan's entry is made, so later refreshes do not repeat it.
        bool recorded = false;
    } plan;
};

WindowJournalState& State() {
    static WindowJournalState state;
    return state;
}

// An address text as the records write it ("10.0.0.5"), whatever the row's spelling.
std::string NormalIp(const std::string& text) {
    const auto v = platform::ParseIpv4Text(text);
    return v ? platform::Ipv4Text(*v) : text;
}

// ip, mask and gateway are expected in host byte order, so JournalCommand converts the
// network-order record first. path is the copy-data code the request came with.
core::JournalEntry IpSetEntry(const uint8_t* mac, uint32_t ip, uint32_t mask, uint32_t gateway,
                              uint32_t path, const std::string& adapter,
                              const devlink::DeviceRows& list) {
    core::JournalEntry e;
    e.event = core::JournalEvent::kIpSet;
    e.result = "sent";
    e.device = devlink::MacText(mac);
    e.adapter = adapter;
    e.details = {{"path", path},
                 {"ip", platform::Ipv4Text(ip)},
                 {"mask", platform::Ipv4Text(mask)},
                 {"gateway", platform::Ipv4Text(gateway)}};
    // What the list shows at this moment is kept as the old state, to be read beside the new
    // addresses. A MAC with no row leaves these keys out.
    if (const int r = list.FindRowByMac(e.device); r >= 0) {
        e.details["old_ip"] = list.ColumnText(r, devlink::kListColIp);
        e.details["old_mask"] = list.ColumnText(r, devlink::kListColMask);
        e.details["old_gateway"] = list.ColumnText(r, devlink::kListColGateway);
        e.details["model"] = list.ColumnText(r, devlink::kListColModel);
        e.details["location"] = list.ColumnText(r, devlink::kListColLocation);
    }
    return e;
}

// Stands in front of another MessageBoxSeam: passes each call on and records the text with the
// outcome. inner_ must not be null, as it is called unchecked.
class Journaling : public MessageBoxSeam {
  public:
    explicit Journaling(std::shared_ptr<MessageBoxSeam> inner) : inner_(std::move(inner)) {}
    void Show(const dialogs::UiText& text) override {
        // Noted before the box opens, since there is no answer to wait for; Ask and Confirm note
        // afterwards, once the answer is known.
        Note(text.Source(), "shown");
        inner_->Show(text);
    }
    bool Ask(const dialogs::UiText& question) override {
        const bool yes = inner_->Ask(question);
        Note(question.Source(), yes ? "yes" : "no");
        return yes;
    }
    ConfirmAnswer Confirm(const Confirmation& confirmation) override {
        const ConfirmAnswer answer = inner_->Confirm(confirmation);
        Note(confirmation.Text().Source(), answer == ConfirmAnswer::kYes ? "yes"
                                           : answer == ConfirmAnswer::kIncludeHidden
                                               ? "include hidden"
                                               : "no");
        return answer;
    }

  private:
    static void Note(std::string_view text, const char* result) {
        core::JournalEntry e;
        e.event = core::JournalEvent::kErrorShown;
        e.result = result;
        e.details = {{"text", std::string(text)}};
        core::Record(std::move(e));
    }
    std::shared_ptr<MessageBoxSeam> inner_;
};

// Sent, and awaited in the refreshes that follow.
void RecordIpSet(core::JournalEntry e) {
    // Without a journal there is nowhere to write the outcome, so nothing is put on the waiting
    // list either.
    if (!core::ProcessJournal())
        return;
    // Expect has to come before Record, because e is moved away there. The details must hold what
    // IpSetEntry wrote: three address texts and path as a number.
    State().ipSets.Expect(e.device,
                          {e.details["ip"].get<std::string>(), e.details["mask"].get<std::string>(),
                           e.details["gateway"].get<std::string>()},
                          e.details["path"].get<uint32_t>(), e.adapter);
    core::Record(std::move(e));
}

void RecordAll(std::vector<core::JournalEntry>& entries) {
    for (core::JournalEntry& e : entries)
        core::Record(std::move(e));
}

core::JournalEntry Access(core::JournalEvent event, std::string result, std::string adapter,
                          nlohmann::json details) {
    core::JournalEntry e;
    e.event = event;
    e.result = std::move(result);
    e.adapter = std::move(adapter);
    e.details = std::move(details);
    return e;
}

// A helper that refuses a frame refuses each scan request alike: the same
// refusal is kept once a minute.
void RecordHelperRefused(const std::string& helper, const std::string& why) {
    // The lock is needed because JournalingLocalNetwork calls this from a worker thread while the
    // helper sink may call it from another.
    static std::mutex mutex;
    static std::map<std::string, std::chrono::steady_clock::time_point> last;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex);
        // The line break keeps helper and reason apart in the key. For a key not seen before,
        // try_emplace stores now and the refusal is recorded at once.
        auto [it, fresh] = last.try_emplace(helper + "\n" + why, now);
        // A suppressed refusal leaves the stored time alone, so the minute counts from the last
        // one recorded: of refusals at 0, 30 and 61 s the first and third are kept.
        if (!fresh && now - it->second < std::chrono::minutes(1))
            return;
        it->second = now;
    }
    core::Record(Access(core::JournalEvent::kHelperRefused, "refused", "",
                        {{"helper", helper}, {"why", why}}));
}

}  // namespace

// Records a command by its decoded kind; kinds without a case leave no entry. The three address
// requests share IpSetEntry and RecordIpSet, so they are also followed up in later refreshes; the
// address pair and the firmware job are only noted as sent.
void JournalCommand(const DecodedCommand& cmd, uint32_t code, const std::string& adapter,
                    const devlink::DeviceRows& list) {
    using Kind = DecodedCommand::Kind;
    switch (cmd.kind) {
        case Kind::kIpSet:
            RecordIpSet(IpSetEntry(cmd.ipSet.deviceMac, cmd.ipSet.ip, cmd.ipSet.mask,
                                   cmd.ipSet.gateway, code, adapter, list));
            break;
        case Kind::kIpSetNet:
            RecordIpSet(IpSetEntry(cmd.ipSetNet.deviceMac, ntohl(cmd.ipSetNet.ip),
                                   ntohl(cmd.ipSetNet.mask), ntohl(cmd.ipSetNet.gateway), code,
                                   adapter, list));
            break;
        case Kind::kSpecificIpSet:
            RecordIpSet(IpSetEntry(cmd.specific.mac, cmd.specific.ip, cmd.specific.mask,
                                   cmd.specific.gateway, code, adapter, list));
            break;
        case Kind::kAddrPair: {
            core::JournalEntry e;
            e.event = core::JournalEvent::kAddrPair;
            e.result = "sent";
            e.device = devlink::MacText(cmd.addrPair.destination);
            e.adapter = adapter;
            core::Record(std::move(e));
            break;
        }
        case Kind::kFirmwareJob: {
            core::JournalEntry e;
            e.event = core::JournalEvent::kFirmwareSent;
            e.result = "sent";
            e.adapter = adapter;
            nlohmann::json targets = nlohmann::json::array(), files = nlohmann::json::array();
            const auto& job = *cmd.firmwareJob;
            // Both bounds are needed: targetCount says how many slots are used, kFwJobSlots how
            // many are read at most, so a larger count does not run past them.
            for (uint32_t i = 0; i < job.targetCount && i < devlink::kFwJobSlots; ++i)
                targets.push_back(devlink::MacText(job.targets[i]));
            // strnlen stops at 512 bytes, so a name that fills its field without a closing zero is
            // still read within bounds.
            for (uint32_t i = 0; i < job.itemCount && i < devlink::kFwJobSlots; ++i)
                files.push_back(
                    std::string(job.items[i].fileName, strnlen(job.items[i].fileName, 512)));
            e.details = {{"code", code},
                         {"targets", targets},
                         {"files", files},
                         {"directory", std::string(job.items[0].directory,
                                                   strnlen(job.items[0].directory, 256))}};
            core::Record(std::move(e));
            break;
        }
        default:
            break;
    }
}

void JournalRowWritten(int mode, const devlink::SharedMeomory_t& record,
                       const devlink::DeviceRows& list, int row, const std::string& adapter) {
    if (!core::ProcessJournal())
        return;
    core::DeviceEventTracker& tracker = State().rows;
    // Indexed by mode - 1: 1 inserted, 2 refreshed, 3 late, 4 deleted. The order must stay in step
    // with the modes.
    static const core::RowWrite kWrites[] = {core::RowWrite::kInserted, core::RowWrite::kRefreshed,
                                             core::RowWrite::kLate, core::RowWrite::kDeleted};
    if (mode < 1 || mode > 4)
        return;
    const std::string mac = devlink::RecordKey(record);
    std::string ip, model;
    // For a deleted row or a row number outside the list, ip and model stay empty and the MAC from
    // the record alone names the device.
    if (mode != 4 && row >= 0 && row < list.RowCount()) {
        ip = list.ColumnText(row, devlink::kListColIp);
        model = list.ColumnText(row, devlink::kListColModel);
    }
    std::vector<core::JournalEntry> events;
    tracker.OnRow(kWrites[mode - 1], mac, ip, model, adapter, &events);
    RecordAll(events);
}

void JournalTftpStart(const std::string& refused, const std::string& folder,
                      const std::string& adapter) {
    core::JournalEntry e;
    e.event = core::JournalEvent::kTftpStart;
    e.result = refused.empty() ? "started" : "refused";
    e.adapter = adapter;
    e.details = {{"folder", folder}};
    if (!refused.empty())
        e.details["reason"] = refused;
    core::Record(std::move(e));
}

void JournalAfterRefresh(const devlink::DeviceRows& list,
                         const std::vector<devlink::DuplicateAddress>& duplicates,
                         const std::string& adapter, AddressPlanDialog* plan) {
    if (!core::ProcessJournal())
        return;
    WindowJournalState& state = State();
    std::vector<core::JournalEntry> out;
    if (!state.ipSets.empty())
        state.ipSets.OnRefresh(
            [&](const std::string& mac) -> std::optional<core::SeenAddresses> {
                const int r = list.FindRowByMac(mac);
                if (r < 0)
                    return std::nullopt;
                // Normalised because IpSetEntry wrote the awaited addresses through Ipv4Text;
                // another spelling of the same address in a cell would otherwise count as
                // different.
                return core::SeenAddresses{NormalIp(list.ColumnText(r, devlink::kListColIp)),
                                           NormalIp(list.ColumnText(r, devlink::kListColMask)),
                                           NormalIp(list.ColumnText(r, devlink::kListColGateway))};
            },
            &out);
    std::vector<core::HeldAddress> held;
    held.reserve(duplicates.size());
    for (const devlink::DuplicateAddress& d : duplicates)
        held.push_back({d.ip, d.macs});
    // Called with an empty list too, so the tracker gets to see that no duplicate is left.
    state.duplicates.OnRefresh(held, adapter, &out);
    std::vector<core::RingStateSeen> rings;
    for (const RingDrawing& ring : LayoutRings(RingRowsFromList(list)).rings) {
        // Without the order (or alone) a ring's links are not known.
        if (ring.health == RingHealth::kOrderUnknown || ring.health == RingHealth::kSingle)
            continue;
        core::RingStateSeen seen{
            RingTitle(ring), ring.health == RingHealth::kBroken, RingSummary(ring), {}};
        for (const RingSwitch& s : ring.switches)
            seen.macs.push_back(s.mac);
        rings.push_back(std::move(seen));
    }
    state.rings.OnRefresh(rings, adapter, &out);
    // Takes only the plan last opened, and only once. A plan that is not yet judged is looked at
    // again on the next call.
    if (plan && plan == state.plan.dialog && plan->judged() && !state.plan.recorded) {
        state.plan.recorded = true;
        size_t sent = 0;
        for (const devlink::PlanStep& s : plan->steps())
            sent += devlink::StepSends(s, true) ? 1 : 0;
        out.push_back(devlink::PlanJournalEntry(state.plan.path, state.plan.text, adapter,
                                                plan->steps(), plan->outcomes(), sent));
    }
    RecordAll(out);
}

void JournalPlanOpened(const AddressPlanDialog* plan, const std::string& path,
                       const std::string& text) {
    // Replaces the plan remembered before and clears recorded. Path and text are kept because the
    // entry is made later, when the outcomes are known.
    State().plan = {plan, path, text, false};
}

dialogs::CLocalNetworkDlg::Operations JournalingLocalNetwork(
    dialogs::CLocalNetworkDlg::Operations ops, const std::string& adapter, const std::string& oldIp,
    const std::string& oldMask, const std::string& oldGateway) {
    // Runs on the dialog's worker thread; Record is safe from any thread.
    ops.apply = [apply = std::move(ops.apply), adapter, oldIp, oldMask, oldGateway](
                    const std::string& interface, const std::string& ip, const std::string& mask,
                    const std::string& gateway) {
        // The change is made first, so the entry can tell how it ended. The old addresses are
        // those captured at wrapping, not read anew.
        const dialogs::ApplyResult r = apply(interface, ip, mask, gateway);
        core::JournalEntry e;
        e.event = core::JournalEvent::kPcAddress;
        e.result = r.ok ? "ok" : r.refused ? "refused" : "failed";
        e.adapter = adapter;
        e.details = {{"interface", interface},
                     {"old_ip", oldIp},
                     {"old_mask", oldMask},
                     {"old_gateway", oldGateway},
                     {"ip", ip},
                     {"mask", mask},
                     {"gateway", gateway},
                     {"helper", "veyra-netconfig"}};
        if (!r.message.empty())
            e.details["message"] = r.message;
        core::Record(std::move(e));
        // A refusal leaves the entry above and also one for the helper, which is limited to one a
        // minute. The message text decides which helper is named, so a new wording for
        // "administrator rights" must be changed here as well.
        if (r.refused)
            RecordHelperRefused(r.message.find("administrator rights") != std::string::npos
                                    ? "pkexec"
                                    : "veyra-netconfig",
                                r.message);
        return r;
    };
    return ops;
}

void JournalLogins(dialogs::CLoginDlg& dialog, const std::string& adapter) {
    // The dialog is also the context object, so the connections end with it. The adapter is copied
    // into the handlers and stays the one of this call.
    QObject::connect(
        &dialog, &dialogs::CLoginDlg::operatorChanged, &dialog,
        [adapter](bool in, const QString& id) {
            core::Record(Access(in ? core::JournalEvent::kLogin : core::JournalEvent::kLogout, "ok",
                                adapter, {{"operator", id.toStdString()}}));
        });
    // A refused logout is recorded under kLoginFailed too; action tells which it was.
    QObject::connect(&dialog, &dialogs::CLoginDlg::operatorRefused, &dialog,
                     [adapter](bool in, const QString& id) {
                         core::Record(Access(core::JournalEvent::kLoginFailed, "refused", adapter,
                                             {{"operator", id.toStdString()},
                                              {"action", in ? "login" : "logout"}}));
                     });
}

void JournalLinkChanged(bool down, qint64 sinceCalendarSec, const QString& adapter) {
    core::JournalEntry e;
    e.event = down ? core::JournalEvent::kLinkDown : core::JournalEvent::kLinkBack;
    e.result = "seen";
    e.adapter = adapter.toStdString();
    e.details = {{"since", core::Rfc3339Utc(double(sinceCalendarSec))}};
    core::Record(std::move(e));
}

void JournalRefusals(platform::CopyDataServer& bus) {
    // The title is copied into the handler, so it need not reach back into bus. Refused peers are
    // recorded each time, without the once-a-minute limit that helpers get.
    bus.SetPeerRefusedSink([title = bus.title()](uint32_t uid, int32_t pid) {
        core::Record(Access(core::JournalEvent::kBusPeerRefused, "refused", "",
                            {{"window", title}, {"peer_uid", uid}, {"peer_pid", pid}}));
    });
    platform::SetHelperRefusedSink(RecordHelperRefused);
}

// Wrapping a box that is already wrapped would record every message twice.
std::shared_ptr<MessageBoxSeam> JournalingMessageBox(std::shared_ptr<MessageBoxSeam> inner) {
    return std::make_shared<Journaling>(std::move(inner));
}

}  // namespace kelmora::app
