// What veyra-scan sends besides its scan requests, from the command line:
// an IP setting for a device once the scan has heard it (IP_SET_REQ for a
// link-layer device, the UDP set request for a specific-type one), and one
// firmware-update job. Parsing is pure so the tests call it directly.
#pragma once

#include "devlink/device_protocol.h"
#include "devlink/firmware_job_record.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::scan {

struct IpSetAction {
    std::array<uint8_t, 6> mac{};
    uint32_t ip = 0;  // host order
    uint32_t mask = 0;
    uint32_t gateway = 0;
    bool sent = false;
};

// "MAC=IP/MASK/GATEWAY", e.g. "02-4B-4D-00-00-01=10.7.0.50/255.255.255.0/10.7.0.254".
std::optional<IpSetAction> ParseIpSetAction(std::string_view text);

struct FwJobAction {
    std::vector<std::array<uint8_t, 6>> targets;
    std::string folder;  // served by the TFTP server; "." when the first file names none
    std::vector<devlink::FirmwareJobFile> files;
};

// "MAC[,MAC...]=[FOLDER/]FILE[@TYPE][,FILE[@TYPE]...]": the targets, then the
// files of one folder, each with its entry type (default 0).
std::optional<FwJobAction> ParseFwJobAction(std::string_view text);

// Sends the IP setting of a device the scan has heard (deviceType 1: the UDP
// set request with the record's model and the credential setting; else
// IP_SET_REQ from the adapter). False when the send failed.
bool SendIpSetAction(const IpSetAction& action, int32_t deviceType, const std::string& model);

// Broadcasts the job (firmware job type 0) on the open session with the
// adapter's address as the TFTP server. False when the send failed.
bool SendFwJobAction(const FwJobAction& action);

}  // namespace kelmora::scan
