// The capture session: the program's one open link (a packet socket, see
// capture_link.h) to the chosen PC adapter, restricted by a filter to
// EtherType 0x8A90 without the adapter's own frames. Its state is process-wide and guarded by
// g_csScan. Opens and sends run on the window thread; the receive thread reads from the handle and
// closes it when it honours a stop.
#pragma once

#include "devlink/capture_link.h"
#include "devlink/device_frames.h"
#include "devlink/scan_lock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelmora::devlink {

// Result codes of the session and its senders.
inline constexpr int kOk = 0;
inline constexpr int kErrStopOrNoAdapter = -1;
inline constexpr int kErrOpen = -2;
inline constexpr int kErrNotEthernet = -3;
inline constexpr int kErrSend = -4;
inline constexpr int kErrFilterCompile = -5;
inline constexpr int kErrFilterInstall = -6;

inline constexpr size_t kProbeBufferSize = 1500;
// The capture's read time-out; the receive thread waits no longer for a frame.
inline constexpr int kReadTimeoutMs = 2000;

// The adapter to open: its capture-library name (e.g. "eth0"), empty when none
// is chosen. Copied from the window's choice when a scan starts.
extern std::string g_pAdapter;
// The open session; null when closed.
extern CaptureLink* g_hCapture;
// The prepared 170-byte scan request; zeroed at each open.
extern uint8_t g_probeFrame[kProbeBufferSize];
// 1 while a stop of the receive thread is pending. Written under g_csScan,
// read without it.
extern std::atomic<int32_t> g_bStop;

// What the window knows about the chosen adapter (its MAC and the IPv4 text of
// the PC, used as the TFTP server address). Set under g_csScan.
void SetSessionAdapter(const std::string& captureName, const uint8_t* adapterMac,
                       const std::string& managerIpText);
void SetAdapterMac(const uint8_t* adapterMac);
void SetManagerIpText(const std::string& managerIpText);
MacBytes AdapterMac();
std::string ManagerIpText();

// "not ether src 00-1a-2b-3c-4d-5e and ether proto 0x8a90" for the adapter MAC.
std::string ScanFilterText(const uint8_t* adapterMac);

// Mode 0: normal scan (command 7, 5 or 1 by the scanconfig.ini flags), mode 1:
// background scan (command 1025), other modes leave the command 0.
// Returns 0, -1 (stop pending or no adapter), -2 (open failed), -3 (not
// Ethernet), -5 (filter compile failed) or -6 (filter install failed). A
// failed open leaves no handle behind; a handle still held from an earlier
// open is closed before the new one replaces it.
int OpenScanSession(int mode);

// The sentence for the user when the last open failed for want of a right
// (group membership, the helper's capabilities); empty otherwise.
std::string SessionRightsProblem();

// Sends a prepared frame on g_hCapture; 0, or -4 when it fails or no session
// is open (also while the link is down). Takes g_csScan for the send, as the
// receive thread replaces the handle when it reopens a lost link.
int SendOnCapture(const uint8_t* frame, size_t length);

// Closes g_hCapture under g_csScan if it is open (engine teardown and tests).
void CloseScanSession();

}  // namespace kelmora::devlink
