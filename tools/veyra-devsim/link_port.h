// The simulator's one link-layer socket: a raw AF_PACKET socket bound to one
// interface and the device protocol's EtherType. Frames are sent with each
// device's own source MAC, in batches (sendmmsg) so that thousands of devices
// can answer one broadcast quickly.
#pragma once

#include "platform/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelmora::devsim {

class LinkPort {
  public:
    // nullptr with *error when the interface is unknown or the socket cannot
    // be opened (usually: not root and no CAP_NET_RAW).
    static std::unique_ptr<LinkPort> Open(const std::string& interface, std::string* error);
    LinkPort(const LinkPort&) = delete;
    LinkPort& operator=(const LinkPort&) = delete;

    int Fd() const { return fd_.get(); }

    // Reads one waiting frame that arrived on the interface (our own sends are
    // skipped). Returns its length, 0 when nothing is waiting, -1 on error.
    long Receive(uint8_t* buffer, size_t capacity);

    // Sends the frames; returns how many went out (all of them unless the
    // interface fails).
    size_t SendBatch(const std::vector<const std::vector<uint8_t>*>& frames);

  private:
    explicit LinkPort(platform::UniqueFd fd) : fd_(std::move(fd)) {}
    platform::UniqueFd fd_;
};

}  // namespace kelmora::devsim
