// The device commands besides scanning: IP setting, the two-address request,
// firmware-update jobs, and the firmware-status reports passed on to the
// sibling windows. They send on the open capture session and run on the
// window thread; the status report runs wherever the window hands it.
#pragma once

#include "devlink/command_records.h"
#include "devlink/device_frames.h"
#include "devlink/device_report.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelmora::devlink {

// Titles of the windows that receive the firmware-status reports (code 114).
inline constexpr const char* kFwStatusTargets[] = {kPalisandTitle, kBrolmerTitle};

// Sends IP_SET_REQ to dstMac from srcMac; the three values in host order go
// out big-endian. 0, or -4 when no session is open or the send fails. The
// answer (IP_SET_REP) is not awaited.
int SendIpSet(const uint8_t* dstMac, const uint8_t* srcMac, uint32_t ip, uint32_t mask,
              uint32_t gateway);
// Code 105 (and 302 once converted): SendIpSet with the record's values.
int IpSetFromRecord(const IpSetRecord& record);
// Code 113: ADDR_PAIR_REQ to the record's first six bytes, from the adapter
// MAC. 0, or -4.
int SendAddrPair(const AddrPairRecord& record);

// The firmware-update request frame of a job: the first n targets and m items
// of the record (each at most 256), the adapter MAC as source.
std::vector<uint8_t> FirmwareJobFrame(const FwJobRecord& job, int jobType, const uint8_t* srcMac,
                                      const TransactionId& id, uint32_t serverIp);

// Largest frame an Ethernet link carries without VLAN tag: 14 + 1500 bytes.
inline constexpr size_t kMaxEthernetFrame = 1514;

// How many targets one request can carry next to the job's entries without
// exceeding kMaxEthernetFrame: at least 1, at most 256. A job with more
// targets goes out as several requests with the same entries, each naming a
// share of the targets (a device acts only on a request that names it).
size_t TargetsPerFrame(const FwJobRecord& job);

// Codes 112, 115, 116, 117, 129. Copies the first item's directory into
// firmwareDirectory (256 bytes, always terminated) and hands it to
// `directoryChanged` before the request goes out, so the TFTP server knows the
// folder when the first device asks. A job without items leaves the folder as
// it is: it names no file, and a transfer of an earlier job may still run
// from that folder. Then broadcasts the request (split by TargetsPerFrame,
// each part with its own transaction id) with the PC address of
// ManagerIpText(). Returns the send result (0, or -4 when any part failed),
// which the copy-data command does not pass on.
int StartFirmwareJob(const FwJobRecord& job, int jobType, char* firmwareDirectory,
                     const std::function<void(const char*)>& directoryChanged = {});

// "Ready", "Downloading", "Writing", "Rebooting", "AutoUpdating" or "Unknown"
// for bits 0-27, then " OK" (0xA), " Skip" (0xC) or " Fail" (0xF) for bits 28-31.
std::string FirmwareStatusText(uint32_t statusWord);

// The 896-byte report of a status answer (14 header bytes and the first 44
// payload bytes): the answer's source MAC text at 0, the status text at 512.
FwStatusReport FirmwareStatusReport(const std::array<uint8_t, kStatusAnswerRecordSize>& answer);

// Sends the report as code 114, without a sending window, to "Palisand" and
// then "Brolmer Manager", each only if it exists. Nothing is stored.
void ReportFirmwareStatus(const std::array<uint8_t, kStatusAnswerRecordSize>& answer);

}  // namespace kelmora::devlink
