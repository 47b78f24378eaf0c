// The device list as the refresh cycle writes it: the texts of a row from a
// snapshot record, the per-entry merge decision, and the write of one row
// with its DeviceReport. Pure: the list is reached through DeviceRows, so the
// window's list view and a plain table in tests take the same path.
#pragma once

#include "devlink/device_map.h"
#include "devlink/device_record.h"
#include "devlink/device_report.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora::devlink {

// Columns of the device list.
enum ListColumn : int {
    kListColNo = 0,
    kListColMac = 1,
    kListColIp = 2,
    kListColMask = 3,
    kListColGateway = 4,
    kListColModel = 5,
    kListColVersion = 6,
    kListColSRing = 7,
    kListColRing = 8,
    kListColOrder = 9,
    kListColPort = 10,
    kListColLocation = 11,
    kListColPortMacs = 12,
    kListColState = 13,
    kListColDeviceType = 14,
    kListColumnCount = 15,
};

// UpdateGuiList modes.
enum RowMode : int { kRowInsert = 1, kRowRefresh = 2, kRowLate = 3, kRowDelete = 4 };

inline constexpr char kStateSuccess[] = "SUCCESS";
inline constexpr char kStateFailed[] = "FAIELD";  // the siblings match this spelling

// A State text that marks the device late (it missed a refresh).
inline bool IsFailedStateText(std::string_view stateText) {
    return stateText.find(kStateFailed) != std::string_view::npos;
}

// --- Texts of one record (info is the 156-byte DeviceInfo as received) ---

// The text of a DeviceInfo field from `offset` up to its first zero, reading
// no further than `terminator` (the byte the reader forces to zero), so a
// field without a terminator stops at its last byte. Bytes above 127 are kept.
std::string InfoFieldText(const uint8_t* info, size_t offset, size_t terminator);
std::string ModelText(const uint8_t* info);     // offset 16, at most 15 bytes
std::string VersionText(const uint8_t* info);   // offset 32, at most 15 bytes
std::string LocationText(const uint8_t* info);  // offset 60, at most 31 bytes

// Dotted decimal of four bytes in wire order.
std::string AddressText(const uint8_t* wire);

// Column 7: "Disable", or M/S with the ring ports' numbers and link texts, and
// with badpacket also their B flags: "M(3,4)(On,Off)(B,NB)".
std::string RingText(const uint8_t* info, bool badpacket);

// Columns 8, 9 and 10 with the ordering setting on: "%d%d" of the value / 10
// and % 10 (so at least two digits), the port with "Port." in front.
struct OrderingTexts {
    std::string ring, order, port;
};
OrderingTexts OrderingColumns(const uint8_t* info);

// Column 12: the port MAC slots in label order 1..8, each "N:XX-XX-XX-XX-XX-XX "
// with a trailing blank; all-zero slots are left out.
std::string PortMacList(const uint8_t* info);

struct RowOptions {
    bool ordering = false;
    bool badpacket = false;
    bool specifictype = false;
};

// False for a UDP-found device whose model lacks "Tarvex" (exact case) while
// the specifictype setting is off: such a device gets no row and no report.
bool IsListed(const SharedMeomory_t& record, bool specifictype);

// Every column the refresh writes from a record. portMacs is set only with
// the ordering setting on (otherwise column 12 keeps what it holds).
struct RowTexts {
    std::string deviceType, mac, ip, mask, gateway, model, version, sRing, ring, order, port,
        location;
    std::optional<std::string> portMacs;
};
RowTexts MakeRowTexts(const SharedMeomory_t& record, const RowOptions& options);

// OnItemChangedList's reading of an address cell: four decimal numbers
// separated by dots (each with optional leading blanks and sign, as scanf's
// %d reads them; anything after the fourth is ignored); the value takes the
// low 8 bits of each, the first in the most significant byte.
bool ParseDottedOctets(std::string_view text, uint32_t* value);

// --- The list and the refresh ---

// The list as the refresh reads and writes it.
class DeviceRows {
  public:
    virtual int RowCount() const = 0;
    // First row whose MAC column equals mac ignoring ASCII case, or -1.
    virtual int FindRowByMac(std::string_view mac) const = 0;
    virtual int InsertRow(int row) = 0;
    virtual void DeleteRow(int row) = 0;
    virtual std::string ColumnText(int row, int column) const = 0;
    virtual void SetText(int row, int column, std::string_view text) = 0;

  protected:
    ~DeviceRows() = default;
};

// What MergeIntoList does for one snapshot entry. Without a row: insert. With
// one, by the aging rule: mark late, then remove (mode 4), or else refresh;
// an age equal to the warning time changes nothing.
struct MergeStep {
    bool insert = false;
    bool late = false;
    bool remove = false;
    bool refresh = false;
};
MergeStep MergeDecision(bool rowFound, int32_t ageSec, uint32_t warningTime, uint32_t deleteTime);

// MergeIntoList over a snapshot, in its iteration order. update(row, mode,
// record) is UpdateGuiList; remove(key) must take the key out of the snapshot
// and the device map (RemoveDevice). Entries removed on the way are safe.
using RowUpdateFn = std::function<void(int row, int mode, const SharedMeomory_t& record)>;
using RemoveFn = std::function<void(const std::string& key)>;
void MergeSnapshot(DeviceSnapshot& snapshot, const DeviceRows& list, uint32_t warningTime,
                   uint32_t deleteTime, const RowUpdateFn& update, const RemoveFn& remove);

// UpdateGuiList's work on the list and the report: writes the row for the
// given mode and, when report is non-null (a report flag is set), fills it.
// The caller then sends code 106 (kWritten) or 107 (kDeleted) to the targets.
enum class RowOutcome { kSkipped, kWritten, kDeleted };
RowOutcome WriteDeviceRow(DeviceRows& list, int row, int mode, const SharedMeomory_t& record,
                          const RowOptions& options, DeviceReport* report);

}  // namespace kelmora::devlink
