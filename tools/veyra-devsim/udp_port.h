// The simulator's UDP socket for the specific-type devices: bound to port
// 62630 on one interface (SO_BINDTODEVICE, so it hears the program's
// 255.255.255.255 probes there and nowhere else), answering by broadcast to
// port 62631 on the same interface. Needs root or CAP_NET_RAW for the binding.
#pragma once

#include "platform/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelmora::devsim {

class UdpPort {
  public:
    // nullptr with *error when the socket cannot be set up (port taken, no
    // such interface, no rights).
    static std::unique_ptr<UdpPort> Open(const std::string& interface, std::string* error);

    int Fd() const { return fd_.get(); }
    // One waiting datagram into buffer: its length, 0 when none waits, -1 on error.
    long Receive(uint8_t* buffer, size_t size);
    // Broadcasts each datagram to port 62631; returns how many went out.
    size_t SendBatch(const std::vector<std::vector<uint8_t>>& datagrams);

  private:
    explicit UdpPort(platform::UniqueFd fd) : fd_(std::move(fd)) {}
    platform::UniqueFd fd_;
};

}  // namespace kelmora::devsim
