#include "devlink/capture_session.h"

#include "devlink/capture_recording.h"
#include "devlink/scan_engine.h"
#include "devlink/scan_options.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace kelmora::devlink {

std::string g_pAdapter;
pcap_t* g_hCapture = nullptr;
uint8_t g_probeFrame[kProbeBufferSize];
std::atomic<int32_t> g_bStop{0};

namespace {

MacBytes g_adapterMac{};
std::string g_managerIpText;

// The engine reads at most the first 170 bytes of a frame. A 64 KiB snapshot
// length would size every slot of the kernel's capture ring at 64 KiB on
// adapters with segmentation offload (veth, most NICs), leaving room for only a
// hundred or so frames; 512 bytes gives slots of well under a page.
constexpr int kSnapLength = 512;
// A burst of answers from a large fleet must fit while the receive thread
// pauses: about 12,000 slots.
constexpr int kCaptureBufferBytes = 8 << 20;

// The netmask argument of the filter compile: the adapter's first address
// entry's mask as its bytes stand, else 255.255.255.0. The filter text does
// not depend on it.
bpf_u_int32 AdapterNetmask(const std::string& name) {
    bpf_u_int32 mask = htonl(0xFFFFFF00u);
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* devices = nullptr;
    if (pcap_findalldevs(&devices, errbuf) != 0) {
        return mask;
    }
    for (pcap_if_t* d = devices; d != nullptr; d = d->next) {
        if (name != d->name) {
            continue;
        }
        const pcap_addr_t* first = d->addresses;
        if (first != nullptr && first->netmask != nullptr && first->netmask->sa_family == AF_INET) {
            mask = reinterpret_cast<const sockaddr_in*>(first->netmask)->sin_addr.s_addr;
        }
        break;
    }
    pcap_freealldevs(devices);
    return mask;
}

// Opens the adapter like pcap_open_live (promiscuous, 2 s time-out) but in
// immediate mode, so each answer is delivered as it arrives
// rather than when the kernel's capture block fills or times out.
pcap_t* OpenCapture(const std::string& name) {
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_t* p = pcap_create(name.c_str(), errbuf);
    if (p == nullptr) {
        return nullptr;
    }
    pcap_set_snaplen(p, kSnapLength);
    pcap_set_promisc(p, 1);
    pcap_set_timeout(p, kReadTimeoutMs);
    pcap_set_immediate_mode(p, 1);
    pcap_set_buffer_size(p, kCaptureBufferBytes);
    if (pcap_activate(p) < 0) {
        pcap_close(p);
        return nullptr;
    }
    return p;
}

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
    std::lock_guard lock(g_csScan);
    std::memset(g_probeFrame, 0, sizeof g_probeFrame);
    if (g_pAdapter.empty()) {
        return kErrStopOrNoAdapter;
    }
    // A handle from an earlier open is released here unless the running
    // receive thread reads it; that thread closes it when it stops.
    if (g_hCapture != nullptr && g_hCapture != ReceiveThreadCapture()) {
        pcap_close(g_hCapture);
    }
    g_hCapture = nullptr;

    pcap_t* p = OpenCapture(g_pAdapter);
    if (p == nullptr) {
        return kErrOpen;
    }
    if (pcap_datalink(p) != DLT_EN10MB) {
        pcap_close(p);
        return kErrNotEthernet;
    }
    const bpf_u_int32 netmask = AdapterNetmask(g_pAdapter);
    const std::string filter = ScanFilterText(mac.data());
    bpf_program program{};
    if (pcap_compile(p, &program, filter.c_str(), 1, netmask) < 0) {
        pcap_close(p);
        return kErrFilterCompile;
    }
    const int installed = pcap_setfilter(p, &program);
    pcap_freecode(&program);
    if (installed < 0) {
        pcap_close(p);
        return kErrFilterInstall;
    }
    g_hCapture = p;
    BeginCaptureSession(g_pAdapter);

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
    pcap_t* p = g_hCapture;
    if (p == nullptr) {
        return kErrSend;
    }
    if (pcap_sendpacket(p, frame, int(length)) != 0) {
        return kErrSend;
    }
    RecordLinkFrame(PacketDirection::Outbound, frame, length, length, CaptureClockUs());
    return kOk;
}

void CloseScanSession() {
    std::lock_guard lock(g_csScan);
    if (g_hCapture != nullptr) {
        pcap_close(g_hCapture);
        g_hCapture = nullptr;
    }
}

}  // namespace kelmora::devlink
