/*
 * Turns device records into list rows and decides which rows to add, change or drop. MergeSnapshot
 * walks the snapshot, finds each record's row by MAC, asks MergeDecision for a step and passes it
 * on through the update and remove callbacks. WriteDeviceRow carries out one mode on the list: it
 * formats the record with MakeRowTexts, writes the columns and copies some of the same texts into
 * the optional report. The list keeps the state between passes; the functions here hold none.
 */
#include "devlink/list_rows.h"

#include "devlink/device_protocol.h"
#include "devlink/field_text.h"
#include "platform/ipv4_text.h"

#include <cstdio>
#include <cstring>

namespace kelmora::devlink {

namespace {

// Label order of the port MAC slots: label 3 sits at 126 and label 4 at 120.
constexpr size_t kPortMacOffsets[kPortMacSlots] = {108, 114, 126, 120, 132, 138, 144, 150};

const char* LinkText(uint8_t link) {
    // 1 is link up; 0 and any value the device should not send read as down.
    return link == 1 ? "On" : "Off";
}

const char* BFlagText(uint8_t flag) {
    return flag != 0 ? "B" : "NB";
}

// 7 gives "07" and 42 gives "42"; from 100 on the first part grows, so 123 splits into 12 and 3
// and gives "123".
std::string TwoDigits(int value) {
    char text[32];
    std::snprintf(text, sizeof text, "%d%d", value / 10, value % 10);
    return text;
}

}  // namespace

std::string InfoFieldText(const uint8_t* info, size_t offset, size_t terminator) {
    // The limit is the distance to the terminator, 31 - 16 = 15 bytes for the model, so terminator
    // must not lie below offset or the unsigned difference wraps.
    return FieldText(reinterpret_cast<const char*>(info + offset), terminator - offset);
}

std::string ModelText(const uint8_t* info) {
    return InfoFieldText(info, kOffModel, 31);
}

std::string VersionText(const uint8_t* info) {
    return InfoFieldText(info, kOffVersion, 47);
}

std::string LocationText(const uint8_t* info) {
    return InfoFieldText(info, kOffLocation, 91);
}

std::string AddressText(const uint8_t* wire) {
    return platform::Ipv4Text(ReadBe32(wire));
}

std::string RingText(const uint8_t* info, bool badpacket) {
    const uint32_t role = ReadBe32(info + kOffRingRole);
    if (role != 1 && role != 2)
        return "Disable";
    const char letter = role == 1 ? 'M' : 'S';
    const uint8_t* a = info + kOffRingPortA;  // spare, B flag, link, port - 1
    const uint8_t* b = info + kOffRingPortB;
    char text[64];
    // The ports are stored from 0. Adding 1u widens the byte first, so a stored 255 prints as 256
    // rather than wrapping to 0.
    if (badpacket)
        std::snprintf(text, sizeof text, "%c(%u,%u)(%s,%s)(%s,%s)", letter, a[3] + 1u, b[3] + 1u,
                      LinkText(a[2]), LinkText(b[2]), BFlagText(a[1]), BFlagText(b[1]));
    else
        std::snprintf(text, sizeof text, "%c(%u,%u)(%s,%s)", letter, a[3] + 1u, b[3] + 1u,
                      LinkText(a[2]), LinkText(b[2]));
    return text;
}

OrderingTexts OrderingColumns(const uint8_t* info) {
    // Ring number and port are stored from 0 and shown from 1, while the order is shown as stored:
    // bytes 0, 3 and 4 give "01", "03" and "Port.05".
    return {TwoDigits(info[kOffRingNo] + 1), TwoDigits(info[kOffRingOrder]),
            "Port." + TwoDigits(info[kOffRingPort] + 1)};
}

std::string PortMacList(const uint8_t* info) {
    static constexpr uint8_t kZero[kMacSize] = {};
    std::string list;
    for (size_t label = 0; label < kPortMacSlots; ++label) {
        const uint8_t* mac = info + kPortMacOffsets[label];
        if (std::memcmp(mac, kZero, kMacSize) == 0)
            continue;
        list += std::to_string(label + 1) + ":" + MacText(mac) + " ";
    }
    return list;
}

bool IsListed(const SharedMeomory_t& record, bool specifictype) {
    if (specifictype || record.deviceType != kDeviceTypeUdp)
        return true;
    return ModelText(record.info).find("Tarvex") != std::string::npos;
}

RowTexts MakeRowTexts(const SharedMeomory_t& record, const RowOptions& options) {
    const uint8_t* info = record.info;
    RowTexts t;
    t.deviceType = std::to_string(record.deviceType);
    // The MAC comes from the second address in the frame head; the IP, mask and gateway below come
    // from info.
    t.mac = MacText(record.frameHead + kMacSize);
    t.ip = AddressText(info + kOffIpAddr);
    t.mask = AddressText(info + kOffNetMask);
    t.gateway = AddressText(info + kOffGateway);
    t.model = ModelText(info);
    t.version = VersionText(info);
    t.sRing = RingText(info, options.badpacket);
    if (options.ordering) {
        OrderingTexts o = OrderingColumns(info);
        t.ring = std::move(o.ring);
        t.order = std::move(o.order);
        t.port = std::move(o.port);
        t.portMacs = PortMacList(info);
    } else {
        t.ring = t.order = t.port = "-";
    }
    t.location = LocationText(info);
    return t;
}

bool ParseDottedOctets(std::string_view text, uint32_t* value) {
    // *value is written only on success, so a caller's earlier value survives a text that does not
    // parse.
    auto v = platform::ParseIpv4Lenient(text, platform::Ipv4Separators::kOneDot);
    if (v)
        *value = *v;
    return v.has_value();
}

MergeStep MergeDecision(bool rowFound, int32_t ageSec, uint32_t warningTime, uint32_t deleteTime) {
    MergeStep step;
    if (!rowFound) {
        // Age plays no part for a device without a row: even an old record is inserted, and is
        // judged by age once a later pass finds its row.
        step.insert = true;
        return step;
    }
    switch (AgeDecision(ageSec, warningTime, deleteTime)) {
        case AgeAction::Current:
            step.refresh = true;
            break;
        case AgeAction::Unchanged:
            break;
        case AgeAction::Late:
            step.late = true;
            break;
        case AgeAction::LateAndRemove:
            step.late = step.remove = true;
            break;
        case AgeAction::Remove:
            step.remove = true;
            break;
    }
    return step;
}

void MergeSnapshot(DeviceSnapshot& snapshot, const DeviceRows& list, uint32_t warningTime,
                   uint32_t deleteTime, const RowUpdateFn& update, const RemoveFn& remove) {
    for (auto it = snapshot.begin(); it != snapshot.end();) {
        // remove() erases this entry from the snapshot: step past it first.
        const std::string key = it->first;
        // Key and record are copies, because remove() below takes the entry out of the snapshot
        // while the delete update still needs the record.
        const SharedMeomory_t record = it->second;
        ++it;
        // Looked up afresh for each entry, as inserts and deletes made by earlier updates can
        // shift row numbers.
        const int row = list.FindRowByMac(key);
        const MergeStep step = MergeDecision(row >= 0, record.ageSec, warningTime, deleteTime);
        if (step.insert) {
            update(list.RowCount(), kRowInsert, record);
            continue;
        }
        // A step can be both late and remove: the row is first marked late, then the key is
        // dropped, and the row itself goes last.
        if (step.late)
            update(row, kRowLate, record);
        if (step.remove) {
            remove(key);
            update(row, kRowDelete, record);
        } else if (step.refresh) {
            update(row, kRowRefresh, record);
        }
    }
}

RowOutcome WriteDeviceRow(DeviceRows& list, int row, int mode, const SharedMeomory_t& source,
                          const RowOptions& options, DeviceReport* report) {
    SharedMeomory_t record = source;
    record.info[31] = 0;  // end of the model field
    // Cleared before the listing check, so a skipped record leaves no texts from an earlier row in
    // the report.
    if (report != nullptr)
        ClearReport(report);
    if (!IsListed(record, options.specifictype))
        return RowOutcome::kSkipped;

    switch (mode) {
        case kRowDelete:
            // The MAC is read from the list before DeleteRow takes the row away. It is the only
            // slot filled for a deletion.
            if (report != nullptr)
                SetReportSlot(report->mac, list.ColumnText(row, kListColMac));
            list.SetText(row, kListColState, kStateFailed);
            list.DeleteRow(row);
            return RowOutcome::kDeleted;
        case kRowInsert:
            // The writes that follow use the index InsertRow returns, not the one asked for.
            row = list.InsertRow(row);
            list.SetText(row, kListColNo, std::to_string(row + 1));
            list.SetText(row, kListColState, kStateSuccess);
            break;
        case kRowLate:
            list.SetText(row, kListColState, kStateFailed);
            break;
        case kRowRefresh:
            list.SetText(row, kListColState, kStateSuccess);
            break;
        default:
            return RowOutcome::kSkipped;
    }

    const RowTexts t = MakeRowTexts(record, options);
    list.SetText(row, kListColDeviceType, t.deviceType);
    list.SetText(row, kListColMac, t.mac);
    list.SetText(row, kListColIp, t.ip);
    list.SetText(row, kListColMask, t.mask);
    list.SetText(row, kListColGateway, t.gateway);
    list.SetText(row, kListColModel, t.model);
    list.SetText(row, kListColVersion, t.version);
    list.SetText(row, kListColSRing, t.sRing);
    list.SetText(row, kListColRing, t.ring);
    list.SetText(row, kListColOrder, t.order);
    list.SetText(row, kListColPort, t.port);
    // Unset when ordering is off, so port MACs written earlier stay in the column while ring,
    // order and port turn to dashes.
    if (t.portMacs)
        list.SetText(row, kListColPortMacs, *t.portMacs);
    list.SetText(row, kListColLocation, t.location);
    if (report != nullptr) {
        SetReportSlot(report->mac, t.mac);
        SetReportSlot(report->ip, t.ip);
        SetReportSlot(report->mask, t.mask);
        SetReportSlot(report->gateway, t.gateway);
        SetReportSlot(report->model, t.model);
        SetReportSlot(report->version, t.version);
    }
    return RowOutcome::kWritten;
}

}  // namespace kelmora::devlink
