#include "app/journal_hooks.h"

#include "core/device_events.h"
#include "core/journal_writer.h"
#include "devlink/device_protocol.h"
#include "platform/ipv4_text.h"

#include <cstring>
#include <string_view>

#include <arpa/inet.h>

namespace kelmora::app {

namespace {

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
    if (const int r = list.FindRowByMac(e.device); r >= 0) {
        e.details["old_ip"] = list.ColumnText(r, devlink::kListColIp);
        e.details["old_mask"] = list.ColumnText(r, devlink::kListColMask);
        e.details["old_gateway"] = list.ColumnText(r, devlink::kListColGateway);
        e.details["model"] = list.ColumnText(r, devlink::kListColModel);
        e.details["location"] = list.ColumnText(r, devlink::kListColLocation);
    }
    return e;
}

class Journaling : public MessageBoxSeam {
  public:
    explicit Journaling(std::shared_ptr<MessageBoxSeam> inner) : inner_(std::move(inner)) {}
    void Show(std::string_view text) override {
        Note(text, "shown");
        inner_->Show(text);
    }
    bool Ask(std::string_view question) override {
        const bool yes = inner_->Ask(question);
        Note(question, yes ? "yes" : "no");
        return yes;
    }
    ConfirmAnswer Confirm(const Confirmation& confirmation) override {
        const ConfirmAnswer answer = inner_->Confirm(confirmation);
        Note(confirmation.Text(), answer == ConfirmAnswer::kYes             ? "yes"
                                  : answer == ConfirmAnswer::kIncludeHidden ? "include hidden"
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

}  // namespace

void JournalCommand(const DecodedCommand& cmd, uint32_t code, const std::string& adapter,
                    const devlink::DeviceRows& list) {
    using Kind = DecodedCommand::Kind;
    switch (cmd.kind) {
        case Kind::kIpSet:
            core::Record(IpSetEntry(cmd.ipSet.deviceMac, cmd.ipSet.ip, cmd.ipSet.mask,
                                    cmd.ipSet.gateway, code, adapter, list));
            break;
        case Kind::kIpSetNet:
            core::Record(IpSetEntry(cmd.ipSetNet.deviceMac, ntohl(cmd.ipSetNet.ip),
                                    ntohl(cmd.ipSetNet.mask), ntohl(cmd.ipSetNet.gateway), code,
                                    adapter, list));
            break;
        case Kind::kSpecificIpSet:
            core::Record(IpSetEntry(cmd.specific.mac, cmd.specific.ip, cmd.specific.mask,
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
            for (uint32_t i = 0; i < job.targetCount && i < devlink::kFwJobSlots; ++i)
                targets.push_back(devlink::MacText(job.targets[i]));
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
        case Kind::kTftpStart: {
            core::JournalEntry e;
            e.event = core::JournalEvent::kTftpStart;
            e.result = "asked";
            e.adapter = adapter;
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
    // The window thread alone writes rows: one tracker for the process.
    static core::DeviceEventTracker tracker;
    static const core::RowWrite kWrites[] = {core::RowWrite::kInserted, core::RowWrite::kRefreshed,
                                             core::RowWrite::kLate, core::RowWrite::kDeleted};
    if (mode < 1 || mode > 4)
        return;
    const std::string mac = devlink::RecordKey(record);
    std::string ip, model;
    if (mode != 4 && row >= 0 && row < list.RowCount()) {
        ip = list.ColumnText(row, devlink::kListColIp);
        model = list.ColumnText(row, devlink::kListColModel);
    }
    std::vector<core::JournalEntry> events;
    tracker.OnRow(kWrites[mode - 1], mac, ip, model, adapter, &events);
    for (core::JournalEntry& e : events)
        core::Record(std::move(e));
}

std::shared_ptr<MessageBoxSeam> JournalingMessageBox(std::shared_ptr<MessageBoxSeam> inner) {
    return std::make_shared<Journaling>(std::move(inner));
}

}  // namespace kelmora::app
