/*
 * Converts between readable values and the fixed records that copy-data messages carry. Outgoing,
 * the Build functions fill one record each from parsed addresses, and a firmware job's JSON is
 * checked value by value before devlink::BuildFirmwareJob fills its record. Incoming,
 * MessageToJson picks a decoder by message code and falls back to hexadecimal. The functions share
 * no state, so they can be called in any order.
 */
#include "tools/veyractl/payloads.h"

#include "app/copydata_commands.h"
#include "devlink/firmware_job_record.h"

#include <cstring>

namespace kelmora::veyractl {

std::string AdapterText(std::string_view adapter) {
    if (!adapter.empty() && adapter.front() == '{')
        return std::string(adapter);
    return "{" + std::string(adapter) + "}";
}

app::IpSetRecord BuildIpSet(const AddressSet& a, const std::array<uint8_t, 6>& sourceMac,
                            uint32_t rowCount) {
    app::IpSetRecord r;
    // Clears the whole record first, so that padding and fields not set below go out as zeros
    // rather than stack contents.
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.deviceMac, a.mac.data(), 6);
    std::memcpy(r.sourceMac, sourceMac.data(), 6);
    r.ip = a.ip;
    r.mask = a.mask;
    r.gateway = a.gateway;
    r.rowCount = rowCount;
    return r;
}

app::IpSetNetRecord BuildIpSetNet(const AddressSet& a) {
    return app::MakeIpSetNetRecord(a.mac.data(), a.ip, a.mask, a.gateway);
}

app::SpecificSetParams BuildSpecificSet(const AddressSet& a, std::string_view model) {
    return app::MakeSpecificSetParams(a.mac.data(), a.ip, a.mask, a.gateway, model);
}

app::AddrPairRecord BuildAddrPair(const std::array<uint8_t, 6>& destination,
                                  const std::array<uint8_t, 6>& first,
                                  const std::array<uint8_t, 6>& second, uint32_t word) {
    app::AddrPairRecord r;
    std::memcpy(r.destination, destination.data(), 6);
    std::memcpy(r.first, first.data(), 6);
    std::memcpy(r.second, second.data(), 6);
    // Copies the four bytes in the machine's own byte order.
    std::memcpy(r.word, &word, 4);
    return r;
}

std::unique_ptr<app::FwJobRecord> BuildFwJob(const nlohmann::json& job, std::string* error) {
    // Sets the error and yields the null result, so each check can fail in a single return.
    auto fail = [error](std::string text) {
        *error = std::move(text);
        return std::unique_ptr<app::FwJobRecord>();
    };
    if (!job.is_object())
        return fail("the job must be a JSON object");
    // Every value is checked for its type before it is read, so a wrong type
    // is an error message, never an exception; the record's limits are
    // checked where the record is filled.
    const nlohmann::json empty = nlohmann::json::array();
    // The contains() test is needed because operator[] on a const object must not be given a
    // missing key. A missing list counts as an empty one here.
    const auto& targets = job.contains("targets") ? job["targets"] : empty;
    const auto& items = job.contains("items") ? job["items"] : empty;
    if (!targets.is_array() || !items.is_array())
        return fail("targets and items must be arrays");
    if (job.contains("directory") && !job["directory"].is_string())
        return fail("directory must be a text");
    std::vector<std::array<uint8_t, 6>> macs;
    for (size_t i = 0; i < targets.size(); ++i) {
        // The type test comes first because get<std::string>() throws on any other type. One bad
        // target refuses the whole job.
        auto mac = targets[i].is_string() ? ParseMac(targets[i].get<std::string>()) : std::nullopt;
        if (!mac)
            return fail("target " + std::to_string(i) + " is not a MAC address");
        macs.push_back(*mac);
    }
    std::vector<devlink::FirmwareJobFile> files;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        if (!item.is_object() || !item.contains("file") || !item["file"].is_string())
            return fail("item " + std::to_string(i) + " needs a \"file\" text");
        // Parsed text stores 5 as unsigned, but a value built in code from an int is signed, so
        // both forms are accepted. -1 and 1.5 fail.
        if (item.contains("type") &&
            !(item["type"].is_number_unsigned() ||
              (item["type"].is_number_integer() && item["type"].get<int64_t>() >= 0)))
            return fail("item " + std::to_string(i) + ": type must be a whole number 0 or more");
        const uint64_t type = item.contains("type") ? item["type"].get<uint64_t>() : 0;
        // Reading 64 bits first lets this catch 4294967296, which a direct 32-bit read would turn
        // into 0.
        if (type > 0xFFFFFFFFu)
            return fail("item " + std::to_string(i) + ": type above 4294967295");
        files.push_back({static_cast<uint32_t>(type), item["file"].get<std::string>()});
    }
    const std::string directory =
        job.contains("directory") ? job["directory"].get<std::string>() : std::string();
    return devlink::BuildFirmwareJob(macs, directory, files, error);
}

nlohmann::json MessageToJson(uint32_t code, uint32_t sender, const uint8_t* payload,
                             size_t length) {
    nlohmann::json j;
    j["code"] = code;
    j["sender"] = sender;
    j["length"] = length;
    devlink::DeviceReportTexts t;
    // A report that cannot be decoded is not lost: it falls through to the hexadecimal form at the
    // end.
    if ((code == app::MSG_DEVICE_REPORT || code == app::MSG_DEVICE_LOST) &&
        devlink::DecodeDeviceReport(payload, length, &t)) {
        j["report"] = code == app::MSG_DEVICE_REPORT ? "device" : "lost";
        j["mac"] = t.mac;
        j["ip"] = t.ip;
        j["model"] = t.model;
        j["version"] = t.version;
        j["gateway"] = t.gateway;
        j["mask"] = t.mask;
        return j;
    }
    if (code == app::MSG_FW_STATUS && length >= sizeof(app::FwStatusReport)) {
        app::FwStatusReport r;
        std::memcpy(&r, payload, sizeof r);
        j["report"] = "fw_status";
        j["mac"] = devlink::ReportSlotText(r.mac);
        j["status"] = devlink::ReportSlotText(r.status);
        return j;
    }
    static const char* kHex = "0123456789abcdef";
    std::string hex;
    // At most 4096 bytes are shown, as 8192 digits. "length" still gives the full size, and
    // "truncated" appears only when bytes were left out.
    size_t shown = std::min<size_t>(length, 4096);
    hex.reserve(shown * 2);
    for (size_t i = 0; i < shown; ++i) {
        // High half first: the byte 165 becomes "a5".
        hex += kHex[payload[i] >> 4];
        hex += kHex[payload[i] & 15];
    }
    j["payload_hex"] = hex;
    if (shown < length)
        j["truncated"] = true;
    return j;
}

}  // namespace kelmora::veyractl
