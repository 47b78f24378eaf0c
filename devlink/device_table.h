// The devices seen, as a table to export or print: CSV (the columns of an
// address plan, so an exported and edited list is a valid plan), JSON, and a
// plain aligned table for a terminal. Rows are built from the device list's
// rows (the window) or from the device reports a sibling receives (veyractl).
#pragma once

#include "devlink/device_report.h"
#include "devlink/duplicate_addresses.h"
#include "devlink/list_rows.h"

#include <string>
#include <vector>

namespace kelmora::devlink {

// The texts as the list shows them. ring and order are the Ring and Order
// columns ("01", "03", or "-" with the ordering setting off); state is
// "SUCCESS" or "FAIELD". duplicateIp: another row holds the same address.
struct DeviceTableRow {
    std::string mac, ip, mask, gateway, model, version, ring, order, state;
    bool duplicateIp = false;
    // The Location column: the text a technician recognises a switch by.
    // Device reports do not carry it, so it is empty in a sibling's table.
    std::string location{};
    // The DeviceType column: "0" link-layer, "1" specific type (UDP); empty
    // when not known (device reports do not carry it). Not exported.
    std::string deviceType{};
};

// The CSV header line's names, in column order.
inline constexpr const char* kDeviceTableColumns[] = {
    "mac", "ip", "mask", "gateway", "model", "version", "ring", "order", "location", "state"};

// One row of the device list (DeviceRows is the window's list or a test's).
DeviceTableRow TableRowFromList(const DeviceRows& list, int row);

// One received device report (code 106): it carries MAC, addresses, model and
// version; ring, order, location and state stay empty.
DeviceTableRow TableRowFromReport(const DeviceReportTexts& report);

// Sets duplicateIp on every row whose address another row holds, and returns
// those addresses with their holders, in order of first appearance.
std::vector<DuplicateAddress> MarkDuplicateAddresses(std::vector<DeviceTableRow>* rows);

// The header line "mac,ip,mask,gateway,model,version,ring,order,location,state",
// then one line per row; fields quoted where they need it and neutralised
// where a spreadsheet would take them for a formula (csv_text.h); lines end
// in CR LF.
std::string DeviceTableCsv(const std::vector<DeviceTableRow>& rows);

// The line an exported list starts with, "# exported <local time, RFC 3339>
// from <adapter> by <user>@<host>" and CR LF; address plans skip it. Quotes
// and line breaks in the names become spaces, so the line stays one
// comment; an empty adapter is "-".
std::string ExportCommentLine(double wallSec, const std::string& adapter, const std::string& user,
                              const std::string& host);

// A JSON array with one object per row: the ten columns by name and
// "duplicate" (true or false). Texts that are not valid UTF-8 are kept
// readable (invalid bytes become U+FFFD).
std::string DeviceTableJson(const std::vector<DeviceTableRow>& rows);

// A header line and one line per row, columns padded to their widest text,
// empty texts shown as "-", and a last column DUPLICATE ("yes" or "-").
std::string DeviceTableText(const std::vector<DeviceTableRow>& rows);

// Lines of cells as text: each column padded to its widest cell plus two
// blanks, the last column unpadded, each line ended by a newline. Control
// characters show as "?", so a device's texts cannot steer the terminal.
std::string AlignColumns(const std::vector<std::vector<std::string>>& lines);

}  // namespace kelmora::devlink
