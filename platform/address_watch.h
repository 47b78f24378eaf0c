// Waits for a change of the PC's IPv4 addresses or links: an rtnetlink
// socket subscribed to IPv4 address and link events (an interface that comes
// up keeps its address, so only its link event tells). Any event counts as a
// change; callers re-read the whole interface list afterwards.
#pragma once

namespace kelmora::platform {

class AddressWatch {
  public:
    enum class Result { Changed, TimedOut, Woken, Failed };

    AddressWatch();
    AddressWatch(const AddressWatch&) = delete;
    AddressWatch& operator=(const AddressWatch&) = delete;
    ~AddressWatch();

    // False when the netlink socket could not be opened; error() has the errno.
    bool ok() const { return fd_ >= 0; }
    int error() const { return error_; }

    // Waits up to timeoutMs (negative: no limit) for an address event. A
    // readable wakeFd (for example an eventfd, not consumed here) ends the wait
    // with Woken. Pending events are drained, so one Changed covers a burst.
    Result Wait(int timeoutMs, int wakeFd = -1);

  private:
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace kelmora::platform
