#include "devlink/capture_recording.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <tuple>

namespace kelmora::devlink {

namespace {
size_t ClampBytes(size_t bytes) {
    return std::clamp(bytes, kMinCaptureRingMiB << 20, kMaxCaptureRingMiB << 20);
}
}  // namespace

size_t RecordedFrameCost(const RecordedFrame& frame) {
    return frame.data.size() + frame.comment.size() + kRecordedFrameOverhead;
}

CaptureRing::CaptureRing(size_t capacity, size_t byteCapacity)
    : capacity_(std::clamp(capacity, kMinCaptureRingFrames, kMaxCaptureRingFrames)),
      byteCapacity_(ClampBytes(byteCapacity)) {}

void CaptureRing::Trim() {
    // The newest frame always stays, whatever its size.
    while (ring_.size() > 1 && (ring_.size() > capacity_ || bytes_ > byteCapacity_)) {
        bytes_ -= RecordedFrameCost(ring_.front());
        ring_.pop_front();
        ++dropped_;
    }
}

void CaptureRing::Add(RecordedFrame frame) {
    std::lock_guard lock(lock_);
    bytes_ += RecordedFrameCost(frame);
    ring_.push_back(std::move(frame));
    Trim();
}

void CaptureRing::SetCapacity(size_t frames) {
    std::lock_guard lock(lock_);
    capacity_ = std::clamp(frames, kMinCaptureRingFrames, kMaxCaptureRingFrames);
    Trim();
}

void CaptureRing::SetByteCapacity(size_t bytes) {
    std::lock_guard lock(lock_);
    byteCapacity_ = ClampBytes(bytes);
    Trim();
}

size_t CaptureRing::ByteCapacity() const {
    std::lock_guard lock(lock_);
    return byteCapacity_;
}

size_t CaptureRing::Bytes() const {
    std::lock_guard lock(lock_);
    return bytes_;
}

std::pair<int64_t, int64_t> CaptureRing::Span() const {
    std::lock_guard lock(lock_);
    if (ring_.empty())
        return {0, 0};
    // Sent and received frames are stamped by different clocks' readings:
    // the span is the earliest and latest of them.
    int64_t first = ring_.front().timestampUs, last = ring_.back().timestampUs;
    for (const RecordedFrame& f : ring_) {
        first = std::min(first, f.timestampUs);
        last = std::max(last, f.timestampUs);
    }
    return {first, last};
}

size_t CaptureRing::Capacity() const {
    std::lock_guard lock(lock_);
    return capacity_;
}

std::vector<RecordedFrame> CaptureRing::Frames() const {
    std::lock_guard lock(lock_);
    // Returns a copy, so the caller can work through the frames while recording goes on.
    return {ring_.begin(), ring_.end()};
}

size_t CaptureRing::Size() const {
    std::lock_guard lock(lock_);
    return ring_.size();
}

uint64_t CaptureRing::Dropped() const {
    std::lock_guard lock(lock_);
    return dropped_;
}

void CaptureRing::Clear() {
    std::lock_guard lock(lock_);
    ring_.clear();
    bytes_ = 0;
    dropped_ = 0;
}

size_t CaptureRingBytesFromText(const std::string& text) {
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || end == text.c_str() || value <= 0)
        return kDefaultCaptureRingMiB << 20;
    return std::clamp<size_t>(size_t(value), kMinCaptureRingMiB, kMaxCaptureRingMiB) << 20;
}

size_t CaptureRingFramesFromText(const std::string& text) {
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // Zero and negative values give the default, and must be caught before the cast, which would
    // turn -1 into a huge size. Trailing text is ignored: "12abc" reads as 12 and is raised to 16.
    // A number too large for long long saturates and ends at the maximum.
    if (text.empty() || end == text.c_str() || value <= 0)
        return kDefaultCaptureRingFrames;
    return std::clamp<size_t>(size_t(value), kMinCaptureRingFrames, kMaxCaptureRingFrames);
}

namespace {

// Never destroyed: a receive thread let go at exit may still record.
CaptureRing& g_ring = *new CaptureRing;
// Guards the adapter name alone. It is released before the ring's lock is taken, so the two are
// never nested and need no locking order.
std::mutex g_adapterLock;
std::string g_adapterName;

RecordedFrame MakeFrame(CaptureInterface interface, PacketDirection direction, const uint8_t* data,
                        size_t capturedLength, size_t originalLength, int64_t timestampUs) {
    RecordedFrame f;
    f.interface = interface;
    f.direction = direction;
    f.timestampUs = timestampUs;
    // The original length is never below the captured one. For 2,000 captured bytes the entry
    // keeps 1,514 of them and records 2,000 here.
    f.originalLength = uint32_t(std::max(originalLength, capturedLength));
    f.data.assign(data, data + std::min(capturedLength, kRecordedFrameLimit));
    return f;
}

}  // namespace

int64_t CaptureClockUs() {
    using namespace std::chrono;
    // Wall-clock time rather than a steady clock, so these stamps can be sorted together with
    // receive times counted from 1970.
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void BeginCaptureSession(const std::string& adapterName) {
    {
        std::lock_guard lock(g_adapterLock);
        g_adapterName = adapterName;
    }
    g_ring.Clear();
}

void SetCaptureRingFrames(size_t frames) {
    g_ring.SetCapacity(frames);
}

void SetCaptureRingBytes(size_t bytes) {
    g_ring.SetByteCapacity(bytes);
}

CaptureSpan CurrentCaptureSpan() {
    CaptureSpan span;
    span.frames = g_ring.Size();
    std::tie(span.firstUs, span.lastUs) = g_ring.Span();
    span.dropped = g_ring.Dropped();
    return span;
}

void RecordLinkFrame(PacketDirection direction, const uint8_t* frame, size_t capturedLength,
                     size_t originalLength, int64_t timestampUs) {
    if (frame == nullptr)
        return;
    g_ring.Add(MakeFrame(CaptureInterface::ScanAdapter, direction, frame, capturedLength,
                         originalLength, timestampUs));
}

void RecordUdpPacket(PacketDirection direction, std::vector<uint8_t> ipv4Packet,
                     std::string comment) {
    // The whole packet is at hand, so both lengths are its size. The time is that of this call,
    // for either direction.
    RecordedFrame f = MakeFrame(CaptureInterface::UdpDiscovery, direction, ipv4Packet.data(),
                                ipv4Packet.size(), ipv4Packet.size(), CaptureClockUs());
    f.comment = std::move(comment);
    g_ring.Add(std::move(f));
}

size_t CapturedFrameCount() {
    return g_ring.Size();
}

std::vector<uint8_t> CaptureFile(const std::vector<RecordedFrame>& frames,
                                 const std::string& adapterName, uint64_t dropped) {
    // The order matters: each packet's interface number is the value of its CaptureInterface, used
    // as an index into this list.
    std::vector<PcapngInterface> interfaces = {
        {kLinkTypeEthernet, uint32_t(kRecordedFrameLimit),
         adapterName.empty() ? std::string("scan adapter") : adapterName,
         "Kelmora scan adapter: device protocol frames (EtherType 0x8A90)"},
        {kLinkTypeRawIp, uint32_t(kRecordedFrameLimit), "udp-discovery",
         "Kelmora UDP discovery datagrams (ports 62630/62631) as the PC's sockets sent and "
         "received them; link header not seen"},
    };
    // Sent frames carry the time of the send call, received ones the kernel's
    // time of arrival; the file lists them in time order.
    std::vector<const RecordedFrame*> ordered;
    ordered.reserve(frames.size());
    for (const RecordedFrame& f : frames)
        ordered.push_back(&f);
    // Sorting pointers avoids moving the frame bytes, and a stable sort keeps recording order for
    // equal timestamps.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const RecordedFrame* a, const RecordedFrame* b) {
                         return a->timestampUs < b->timestampUs;
                     });
    std::vector<PcapngPacket> packets;
    packets.reserve(frames.size());
    for (const RecordedFrame* frame : ordered) {
        const RecordedFrame& f = *frame;
        PcapngPacket p;
        p.interfaceId = uint32_t(f.interface);
        p.timestampUs = f.timestampUs;
        p.originalLength = f.originalLength;
        p.direction = f.direction;
        p.comment = f.comment;
        p.data = f.data;
        packets.push_back(std::move(p));
    }
    // The first frame tells the reader that older ones were let go.
    if (dropped > 0 && !packets.empty()) {
        // An existing comment is kept after the note, separated by "; ". With no packets there is
        // nothing to carry the note.
        const std::string note =
            std::to_string(dropped) + " older frame(s) of this session were dropped from the ring";
        packets.front().comment =
            packets.front().comment.empty() ? note : note + "; " + packets.front().comment;
    }
    return PcapngFile("Kelmora for Linux", interfaces, packets);
}

bool SaveCapture(const std::string& path, std::string* error, size_t* frames) {
    std::string adapter;
    {
        std::lock_guard lock(g_adapterLock);
        adapter = g_adapterName;
    }
    const std::vector<RecordedFrame> kept = g_ring.Frames();
    // Set before the file is written, so the count is filled in even when the write fails.
    if (frames != nullptr)
        *frames = kept.size();
    return WriteFileAtomically(path, CaptureFile(kept, adapter, g_ring.Dropped()), error);
}

}  // namespace kelmora::devlink
