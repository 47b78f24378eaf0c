// The open discovery link: a raw packet socket on one adapter whose locked
// kernel filter passes only discovery frames from other stations. It is
// opened by the program itself when it runs as root, else by the helper
// veyra-sockets and passed in; either way it reads and sends the same.
#pragma once

#include "platform/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelmora::devlink {

struct CaptureLink {
    platform::UniqueFd fd;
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

CaptureOpen OpenCaptureLink(const std::string& adapter);
// A link of an already open discovery socket, with what the recording needs
// switched on; nullptr when that fails.
CaptureLink* AdoptCaptureSocket(platform::UniqueFd fd);
void CloseCaptureLink(CaptureLink* link);

// 1 and the frame when one waits, 0 when none does, -1 on a socket error.
// Never blocks.
int NextFrame(CaptureLink* link, LinkFrame* frame);

// True when the whole frame was handed to the adapter.
bool SendFrame(CaptureLink* link, const uint8_t* frame, size_t length);

}  // namespace kelmora::devlink
