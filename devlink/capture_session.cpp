#include "devlink/capture_session.h"

#include "devlink/capture_recording.h"
#include "devlink/scan_engine.h"
#include "devlink/scan_options.h"
#include "devlink/trace.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace kelmora::devlink {

std::string g_pAdapter;
CaptureLink* g_hCapture = nullptr;
uint8_t g_probeFrame[kProbeBufferSize];
std::atomic<int32_t> g_bStop{0};

namespace {

MacBytes g_adapterMac{};
std::string g_managerIpText;
std::string g_rightsProblem;
// The adapter g_hCapture was opened on.
std::string g_hCaptureAdapter;

}  // namespace

void SetSessionAdapter(const std::string& captureName, const uint8_t* adapterMac,
                       const std::string& managerIpText) {
    std::lock_guard lock(g_csScan);
    g_pAdapter = captureName;
    SetAdapterMac(adapterMac);
    g_managerIpText = managerIpText;
}

void SetAdapterMac(const uint8_t* adapterMac) {
    std::lock_guard lock(g_csScan);
    // A null MAC stores six zeros, so the address of a previously chosen adapter does not linger.
    if (adapterMac != nullptr) {
        std::memcpy(g_adapterMac.data(), adapterMac, kMacSize);
    } else {
        g_adapterMac = {};
    }
}

void SetManagerIpText(const std::string& managerIpText) {
    std::lock_guard lock(g_csScan);
    g_managerIpText = managerIpText;
}

MacBytes AdapterMac() {
    std::lock_guard lock(g_csScan);
    return g_adapterMac;
}

std::string ManagerIpText() {
    std::lock_guard lock(g_csScan);
    return g_managerIpText;
}

std::string ScanFilterText(const uint8_t* mac) {
    char text[200];
    // The two-digit format keeps leading zeros, so a byte 0x0a gives "0a". Even with eight hex
    // digits for the type the text has 58 characters, well inside the buffer.
    std::snprintf(text, sizeof text,
                  "not ether src %02x-%02x-%02x-%02x-%02x-%02x and ether proto 0x%x", mac[0],
                  mac[1], mac[2], mac[3], mac[4], mac[5], unsigned{kEtherType});
    return text;
}

int OpenScanSession(int mode) {
    const MacBytes mac = AdapterMac();
    if (g_bStop.load() == 1) {
        return kErrStopOrNoAdapter;
    }
    // One session at a time: a start on another adapter (code 108 on one,
    // then a start on a second) ends the receive thread of the first, which
    // closes its link, before the new link is opened. Otherwise the old thread
    // would go on reading the old link while the new one, read by nobody,
    // queued frames for as long as the scan ran.
    if (ReceiveThreadRunning()) {
        std::string chosen;
        {
            std::lock_guard lock(g_csScan);
            chosen = g_pAdapter;
        }
        const std::string reading = ReceiveThreadAdapter();
        if (!reading.empty() && reading != chosen) {
            DeleteScanStopSession();
            if (g_bStop.load() == 1) {
                return kErrStopOrNoAdapter;
            }
        }
    }
    std::lock_guard lock(g_csScan);
    std::memset(g_probeFrame, 0, sizeof g_probeFrame);
    if (g_pAdapter.empty()) {
        return kErrStopOrNoAdapter;
    }
    // A start while the receive thread reads a link on this very adapter
    // (code 108, then 101) goes on on that link: a second one would only be
    // sent on, and its queue of unread frames would grow for as long as the
    // scan runs. Only the scan request is prepared anew.
    const bool reuse = g_hCapture != nullptr && g_hCapture == ReceiveThreadCapture() &&
                       ReceiveThreadRunning() && g_hCaptureAdapter == g_pAdapter;
    if (!reuse) {
        // A handle from an earlier open is released here unless the running
        // receive thread reads it; that thread closes it when it stops.
        if (g_hCapture != nullptr && g_hCapture != ReceiveThreadCapture()) {
            CloseCaptureLink(g_hCapture);
        }
        g_hCapture = nullptr;

        CaptureOpen opened = OpenCaptureLink(g_pAdapter);
        g_rightsProblem = opened.problem;
        if (opened.link == nullptr) {
            return opened.error;
        }
        g_hCapture = opened.link;
        g_hCaptureAdapter = g_pAdapter;
        BeginCaptureSession(g_pAdapter);
        ResetTraceOnce();
    }

    uint32_t command = 0;
    if (mode == 0) {
        bool ordering = false;
        bool badpacket = false;
        ReadScanFlags({.ordering = &ordering, .badpacket = &badpacket});
        command = ordering ? SCAN_ORDER_REQ : badpacket ? SCAN_BADPKT_REQ : SCAN_REQ;
    } else if (mode == 1) {
        command = MANAGER_UPDATE_FW_BK_REQ;
    }
    BuildScanRequest(g_probeFrame, command, mac.data());
    return kOk;
}

int SendOnCapture(const uint8_t* frame, size_t length) {
    // The receive thread replaces the handle when it reopens a lost link.
    std::lock_guard lock(g_csScan);
    CaptureLink* link = g_hCapture;
    if (link == nullptr) {
        return kErrSend;
    }
    std::string problem;
    if (!SendFrame(link, frame, length, &problem)) {
        // The helper's reason (a frame it does not send for this user, or
        // that it has gone); the callers report the code alone.
        if (!problem.empty()) {
            std::fprintf(stderr, "%s\n", problem.c_str());
        }
        return kErrSend;
    }
    RecordLinkFrame(PacketDirection::Outbound, frame, length, length, CaptureClockUs());
    return kOk;
}

std::string SessionRightsProblem() {
    std::lock_guard lock(g_csScan);
    return g_rightsProblem;
}

void CloseScanSession() {
    std::lock_guard lock(g_csScan);
    if (g_hCapture != nullptr) {
        CloseCaptureLink(g_hCapture);
        g_hCapture = nullptr;
    }
}

}  // namespace kelmora::devlink
