// The recording of a scan session: a bounded ring of the last frames the
// program sent and received on the scan adapter, and of the UDP discovery
// datagrams, which a technician saves as a pcapng file for someone else to
// read (veyra-scan --write, the window's "Save capture…").
//
// Interface 0 of the file is the scan adapter (Ethernet); interface 1 holds
// the UDP discovery datagrams as IPv4/UDP packets without a link header, since
// the program's sockets never see the Ethernet header of a datagram.
//
// The ring keeps the last CaptureRingFrames frames (a setting, kelmora.ini;
// default 20,000). A frame costs its bytes plus about 60 bytes of bookkeeping:
// a scan answer about 230 bytes, so the default ring holds about 4.5 MiB; every
// frame is cut to 1,514 bytes, so it never holds more than about 31 MiB.
// Recording takes its own lock and no other, so the engine may record while it
// holds g_csScan.
#pragma once

#include "devlink/pcapng_writer.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kelmora::devlink {

inline constexpr size_t kDefaultCaptureRingFrames = 20000;
inline constexpr size_t kMinCaptureRingFrames = 16;
inline constexpr size_t kMaxCaptureRingFrames = 1000000;
// The largest Ethernet frame without VLAN tag; longer frames are cut.
inline constexpr size_t kRecordedFrameLimit = 1514;
// Key of the ring size in the program's settings (kelmora.ini).
inline constexpr const char* kCaptureRingFramesKey = "CaptureRingFrames";

enum class CaptureInterface : uint32_t { ScanAdapter = 0, UdpDiscovery = 1 };

struct RecordedFrame {
    CaptureInterface interface = CaptureInterface::ScanAdapter;
    PacketDirection direction = PacketDirection::Unknown;
    int64_t timestampUs = 0;
    uint32_t originalLength = 0;
    std::string comment;
    std::vector<uint8_t> data;
};

// The ring itself; the process has one (below), tests make their own.
class CaptureRing {
  public:
    explicit CaptureRing(size_t capacity = kDefaultCaptureRingFrames);
    // Keeps the frame, dropping the oldest one when the ring is full.
    void Add(RecordedFrame frame);
    // Clamped to [kMinCaptureRingFrames, kMaxCaptureRingFrames]; the oldest
    // frames go when it shrinks.
    void SetCapacity(size_t frames);
    size_t Capacity() const;
    // Frames kept, oldest first, and how many were dropped since the last Clear.
    std::vector<RecordedFrame> Frames() const;
    size_t Size() const;
    uint64_t Dropped() const;
    void Clear();

  private:
    mutable std::mutex lock_;
    std::deque<RecordedFrame> ring_;
    size_t capacity_;
    uint64_t dropped_ = 0;
};

// Clamps a settings text to a ring size; the default when it is no number.
size_t CaptureRingFramesFromText(const std::string& text);

// The process's recording. A session begins at each OpenScanSession that
// succeeds: the ring is emptied and the adapter's name kept for the file.
void BeginCaptureSession(const std::string& adapterName);
void SetCaptureRingFrames(size_t frames);
// Timestamps: now, or the capture library's for received frames.
void RecordLinkFrame(PacketDirection direction, const uint8_t* frame, size_t capturedLength,
                     size_t originalLength, int64_t timestampUs);
void RecordUdpPacket(PacketDirection direction, std::vector<uint8_t> ipv4Packet,
                     std::string comment = {});
int64_t CaptureClockUs();
// How many frames of the current session the ring holds.
size_t CapturedFrameCount();

// The pcapng bytes of a list of frames, with the two interfaces.
std::vector<uint8_t> CaptureFile(const std::vector<RecordedFrame>& frames,
                                 const std::string& adapterName, uint64_t dropped);
// Writes the current session to path (whole or not at all). On failure *error
// says why; *frames is how many frames the file holds.
bool SaveCapture(const std::string& path, std::string* error, size_t* frames = nullptr);

}  // namespace kelmora::devlink
