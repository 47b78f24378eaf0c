// The open discovery link on one adapter, which passes only discovery frames
// from other stations. Run as root the program opens the raw packet socket
// with its locked kernel filter itself. Otherwise the helper veyra-sockets
// opens it and keeps it: it relays the received frames and sends only the
// discovery frames of the adapter's own MAC that the program asks for, so a
// user's process holds no socket that can send a frame. Either way the link
// reads and sends the same.
#pragma once

#include "platform/capture_relay.h"
#include "platform/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kelmora::devlink {

struct CaptureLink {
    // What the receive thread waits on: the packet socket, or the relay's
    // frames socket.
    platform::UniqueFd fd;
    // The helper's session when the link is relayed; null when `fd` is the
    // packet socket itself.
    std::unique_ptr<platform::CaptureRelay> relay;
    uint8_t frame[512];
    // Room for the receive timestamp and the packet's auxiliary data.
    alignas(8) uint8_t control[128];
};

// One received frame: at most 512 bytes of it, its length on the wire and the
// kernel's receive time (µs since 1970).
struct LinkFrame {
    const uint8_t* data = nullptr;
    size_t length = 0;
    size_t originalLength = 0;
    int64_t timestampUs = 0;
};

// What an open attempt gives: the link, or the session's error code and, for
// a rights problem, the sentence for the user.
struct CaptureOpen {
    CaptureLink* link = nullptr;  // owned by the caller (CloseCaptureLink)
    int error = 0;
    std::string problem;
};

// The one way to open the link on `adapter`: in-process when this process may
// open packet sockets, else relayed by the helper.
CaptureOpen OpenCaptureLink(const std::string& adapter);
// The link relayed by the helper at `helperPath`, whatever this process may
// do itself.
CaptureOpen OpenRelayedCaptureLink(const std::string& helperPath, const std::string& adapter);
// A link of an already open discovery socket, with what the recording needs
// switched on; nullptr when that fails.
CaptureLink* AdoptCaptureSocket(platform::UniqueFd fd);
void CloseCaptureLink(CaptureLink* link);

// 1 and the frame when one waits, 0 when none does, -1 on a socket error.
// Never blocks.
int NextFrame(CaptureLink* link, LinkFrame* frame);

// True when the whole frame was handed to the adapter. When not, and
// `problem` is given, it receives the helper's reason for a relayed link.
bool SendFrame(CaptureLink* link, const uint8_t* frame, size_t length,
               std::string* problem = nullptr);

}  // namespace kelmora::devlink
