// Wakes a thread out of its poll(): an eventfd that the thread polls beside
// its socket. Wake() may be called from any thread and before the wait
// begins; Drain() clears what was signalled.
#pragma once

#include "platform/unique_fd.h"

namespace kelmora::platform {

class WakeEvent {
  public:
    WakeEvent();
    // -1 when the eventfd could not be created (then waits end by time-out only).
    int Fd() const { return fd_.get(); }
    void Wake();
    void Drain();

  private:
    UniqueFd fd_;
};

}  // namespace kelmora::platform
