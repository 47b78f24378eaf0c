/*
 * Gathers device rows from the list or from received reports and renders a vector of them as CSV,
 * JSON or aligned text. The three renderers take their cells from one helper, Columns, so they
 * agree on column order. The duplicate flag depends on the whole vector: MarkDuplicateAddresses
 * has to run before DeviceTableJson or DeviceTableText, or they show false and "-" for rows fresh
 * from the builders. The CSV leaves that flag out.
 */
#include "devlink/device_table.h"

#include "core/journal_record.h"
#include "devlink/csv_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kelmora::devlink {

namespace {

// The column texts of a row, in kDeviceTableColumns order.
std::vector<std::string> Columns(const DeviceTableRow& r) {
    // location stands before state here, though the struct declares it later. DeviceTableJson
    // pairs names with texts by position, so a text added here without a name in
    // kDeviceTableColumns would read past that array; the header in DeviceTableText must follow
    // the same order.
    return {r.mac,     r.ip,   r.mask,  r.gateway,  r.model,
            r.version, r.ring, r.order, r.location, r.state};
}

}  // namespace

DeviceTableRow TableRowFromList(const DeviceRows& list, int row) {
    DeviceTableRow r;
    r.mac = list.ColumnText(row, kListColMac);
    r.ip = list.ColumnText(row, kListColIp);
    r.mask = list.ColumnText(row, kListColMask);
    r.gateway = list.ColumnText(row, kListColGateway);
    r.model = list.ColumnText(row, kListColModel);
    r.version = list.ColumnText(row, kListColVersion);
    r.ring = list.ColumnText(row, kListColRing);
    r.order = list.ColumnText(row, kListColOrder);
    r.state = list.ColumnText(row, kListColState);
    r.location = list.ColumnText(row, kListColLocation);
    r.deviceType = list.ColumnText(row, kListColDeviceType);
    return r;
}

DeviceTableRow TableRowFromReport(const DeviceReportTexts& report) {
    DeviceTableRow r;
    r.mac = report.mac;
    r.ip = report.ip;
    r.mask = report.mask;
    r.gateway = report.gateway;
    r.model = report.model;
    r.version = report.version;
    return r;
}

std::vector<DuplicateAddress> MarkDuplicateAddresses(std::vector<DeviceTableRow>* rows) {
    std::vector<AddressHolder> holders;
    for (const DeviceTableRow& r : *rows)
        holders.push_back({r.mac, r.ip});
    std::vector<DuplicateAddress> duplicates = FindDuplicateAddresses(holders);
    // A second pass, because a row can clash with one further down. The flag is assigned either
    // way, so calling this again clears marks that no longer hold.
    for (DeviceTableRow& r : *rows)
        r.duplicateIp = std::any_of(duplicates.begin(), duplicates.end(),
                                    [&](const DuplicateAddress& d) { return d.ip == r.ip; });
    return duplicates;
}

std::string DeviceTableCsv(const std::vector<DeviceTableRow>& rows) {
    std::string out = CsvLine(
        std::vector<std::string>(std::begin(kDeviceTableColumns), std::end(kDeviceTableColumns)));
    for (const DeviceTableRow& r : rows)
        out += CsvLine(Columns(r));
    return out;
}

std::string ExportCommentLine(double wallSec, const std::string& adapter, const std::string& user,
                              const std::string& host) {
    auto plain = [](std::string text) {
        for (char& c : text)
            if (c == '"' || c == '\r' || c == '\n')
                c = ' ';
        return text;
    };
    // Only the adapter has a fallback: an empty user and host give "by @".
    return "# exported " + core::Rfc3339Local(wallSec) + " from " +
           (adapter.empty() ? std::string("-") : plain(adapter)) + " by " + plain(user) + "@" +
           plain(host) + "\r\n";
}

std::string DeviceTableJson(const std::vector<DeviceTableRow>& rows) {
    nlohmann::json array = nlohmann::json::array();
    for (const DeviceTableRow& r : rows) {
        nlohmann::json row = nlohmann::json::object();
        const std::vector<std::string> columns = Columns(r);
        for (size_t i = 0; i < columns.size(); ++i)
            row[kDeviceTableColumns[i]] = columns[i];
        row["duplicate"] = r.duplicateIp;
        array.push_back(std::move(row));
    }
    // Dumped without indentation, on one line. The replace handler matters because device texts
    // may hold any byte above 127, and the library's default handler throws on invalid UTF-8.
    return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string DeviceTableText(const std::vector<DeviceTableRow>& rows) {
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> header = {"MAC",      "IP",      "MASK",     "GATEWAY",
                                       "MODEL",    "VERSION", "RING",     "ORDER",
                                       "LOCATION", "STATE",   "DUPLICATE"};
    lines.push_back(header);
    for (const DeviceTableRow& r : rows) {
        std::vector<std::string> line = Columns(r);
        // The empty text for a unique address becomes "-" in the loop below, so this cell must be
        // added before that loop runs.
        line.push_back(r.duplicateIp ? "yes" : "");
        for (std::string& text : line)
            if (text.empty())
                text.push_back('-');  // "-" for an empty text
        lines.push_back(std::move(line));
    }
    return AlignColumns(lines);
}

std::string AlignColumns(const std::vector<std::vector<std::string>>& lines) {
    std::vector<size_t> widths;
    for (const auto& line : lines) {
        // Grows only, so lines may have different numbers of cells and a short one does not drop
        // the widths already found.
        widths.resize(std::max(widths.size(), line.size()), 0);
        for (size_t i = 0; i < line.size(); ++i)
            widths[i] = std::max(widths[i], line[i].size());
    }
    std::string out;
    for (const auto& line : lines) {
        std::string text;
        for (size_t i = 0; i < line.size(); ++i) {
            // Device texts come from the network: no control character (an
            // escape sequence, a line break) reaches the terminal.
            for (char c : line[i])
                text += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
            // The width is the column's maximum, so the subtraction cannot wrap below zero. Each
            // replaced character is swapped one for one, which keeps the measured sizes right.
            // Under a 17-character MAC column the header "MAC" gets 17 - 3 + 2 = 16 blanks.
            if (i + 1 < line.size())
                text += std::string(widths[i] - line[i].size() + 2, ' ');
        }
        out += text + "\n";
    }
    return out;
}

}  // namespace kelmora::devlink
