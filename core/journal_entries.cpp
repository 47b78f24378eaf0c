/*
 * Builds journal entries from finished reports and returns them to the caller, who has to record
 * them. Checksums come from two sources: the handover report's from the HTML text passed in, the
 * firmware images' from the files on disk at the time of the call.
 */
#include "core/journal_entries.h"

#include "core/journal_record.h"

#include <sodium.h>

#include <fstream>
#include <map>

namespace kelmora::core {

std::string FileSha256(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::string buffer(1 << 16, '\0');
    while (in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        // The last read usually falls short and ends the loop, but gcount still tells how many
        // bytes came, so they are hashed before the stream is tested again. A file of 100000 bytes
        // goes in as 65536 and 34464.
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                  size_t(in.gcount()));
    }
    // End of file also stops the loop; only bad() tells a read error, where a digest of part of
    // the file would pass for a real one. An empty file is no error and gives the hash of no
    // bytes.
    if (in.bad())
        return {};
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        // High half first: byte 0xA7 becomes "a7".
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

JournalEntry ReportEntry(const CommissioningReport& report, const std::string& path,
                         const std::string& html) {
    JournalEntry e;
    e.event = JournalEvent::kReportWritten;
    e.result = "ok";
    e.adapter = report.adapter;
    // The checksum covers html, not the file, so html must be the very text written to path.
    e.details = {{"file", path},
                 {"sha256", Sha256Hex(html)},
                 {"site", report.site},
                 {"from", Rfc3339Utc(report.periodFromWall)},
                 {"to", Rfc3339Utc(report.periodToWall)},
                 {"devices", report.devices.size()},
                 {"rings", report.rings.size()},
                 {"changes", report.changes.size()},
                 {"journal_head", report.chainHead},
                 {"chain", report.chainOk ? "whole" : "broken"}};
    return e;
}

JournalEntry FirmwareJobEntry(const RolloutReport& report, const std::string& reportPath) {
    JournalEntry e;
    e.event = JournalEvent::kFirmwareJob;
    e.adapter = report.adapter;
    nlohmann::json images = nlohmann::json::array();
    // An image that can no longer be read gets an empty checksum; the entry is still made.
    for (const ReportImage& image : report.images)
        images.push_back({{"path", image.path},
                          {"name", image.name},
                          {"version", image.version},
                          {"sha256", FileSha256(image.path)}});
    nlohmann::json devices = nlohmann::json::array();
    std::map<std::string, int> counts;
    // A job without rows counts as failed, and so does one with a single row not Done.
    bool allDone = !report.rows.empty();
    for (const RolloutRow& row : report.rows) {
        const std::string state = StateText(row.state);
        // Only states that occur get a count.
        ++counts[state];
        allDone = allDone && row.state == RolloutState::Done;
        devices.push_back({{"mac", row.mac},
                           {"ip", row.ip},
                           {"model", row.model},
                           {"version_before", row.versionBefore},
                           {"version_after", row.versionAfter},
                           {"result", state},
                           {"reason", row.reason}});
    }
    e.result = allDone ? "ok" : "failed";
    e.details = {{"code", report.code}, {"policy", report.policy}, {"server", report.server},
                 {"images", images},    {"devices", devices},      {"results", counts},
                 {"report", reportPath}};
    return e;
}

}  // namespace kelmora::core
