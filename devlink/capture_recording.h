// The recording of a scan session: a bounded ring of the last frames the
// program sent and received on the scan adapter, and of the UDP discovery
// datagrams, which a technician saves as a pcapng file for someone else to
// read (veyra-scan --write, the window's "Save capture…").
//
// Interface 0 of the file is the scan adapter (Ethernet); interface 1 holds
// the UDP discovery datagrams as IPv4/UDP packets without a link header, since
// the program's sockets never see the Ethernet header of a datagram.
//
// The ring is bounded by bytes: it keeps the newest frames that fit
// CaptureRingMiB (a setting, kelmora.ini; default 48 MiB), counting each
// frame's bytes plus its bookkeeping (about 100 bytes). A scan answer then
// costs about 330 bytes, so 300 switches answering every 3 s fill it in about
// half an hour and 100 switches in about an hour and a half: a visit on site,
// with the firmware jobs and readdressing of that time, fits; a flood of
// forged answers cannot make it hold more. CaptureRingFrames (default
// 1,000,000) bounds the number of frames as well.
// Recording takes its own lock and no other, so the engine may record while it
// holds g_csScan.
#pragma once

#include "devlink/pcapng_writer.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kelmora::devlink {

inline constexpr size_t kDefaultCaptureRingFrames = 1000000;
inline constexpr size_t kMinCaptureRingFrames = 16;
inline constexpr size_t kMaxCaptureRingFrames = 1000000;
// The largest Ethernet frame without VLAN tag; longer frames are cut.
inline constexpr size_t kRecordedFrameLimit = 1514;
// Key of the ring size in the program's settings (kelmora.ini).
inline constexpr const char* kCaptureRingFramesKey = "CaptureRingFrames";
inline constexpr size_t kDefaultCaptureRingMiB = 48;
inline constexpr size_t kMinCaptureRingMiB = 1;
inline constexpr size_t kMaxCaptureRingMiB = 1024;
inline constexpr const char* kCaptureRingMiBKey = "CaptureRingMiB";
// What a frame costs in the ring besides its bytes.
inline constexpr size_t kRecordedFrameOverhead = 100;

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
    explicit CaptureRing(size_t capacity = kDefaultCaptureRingFrames,
                         size_t byteCapacity = kDefaultCaptureRingMiB << 20);
    // Keeps the frame, dropping the oldest ones until both bounds hold.
    void Add(RecordedFrame frame);
    // The byte bound; clamped to [kMinCaptureRingMiB, kMaxCaptureRingMiB] MiB.
    void SetByteCapacity(size_t bytes);
    size_t ByteCapacity() const;
    size_t Bytes() const;
    // Timestamps of the oldest and newest frame kept (0 and 0 when empty).
    std::pair<int64_t, int64_t> Span() const;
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
    void Trim();
    std::deque<RecordedFrame> ring_;
    size_t capacity_;
    size_t byteCapacity_;
    size_t bytes_ = 0;
    uint64_t dropped_ = 0;
};

// Clamps a settings text to a ring size; the default when it is no number.
size_t CaptureRingFramesFromText(const std::string& text);
// The same for CaptureRingMiB, in bytes.
size_t CaptureRingBytesFromText(const std::string& text);
size_t RecordedFrameCost(const RecordedFrame& frame);

// The process's recording. A session begins at each OpenScanSession that
// succeeds: the ring is emptied and the adapter's name kept for the file.
void BeginCaptureSession(const std::string& adapterName);
void SetCaptureRingFrames(size_t frames);
void SetCaptureRingBytes(size_t bytes);
// What the ring holds now: frames, and the times of the oldest and newest
// (microseconds since 1970), for the save dialog to name.
struct CaptureSpan {
    size_t frames = 0;
    int64_t firstUs = 0, lastUs = 0;
    uint64_t dropped = 0;
};
CaptureSpan CurrentCaptureSpan();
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
