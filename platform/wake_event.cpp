/*
 * Signals through an eventfd counter; without a valid descriptor both calls do nothing.
 */
#include "platform/wake_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace kelmora::platform {

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void WakeEvent::Wake() {
    const uint64_t one = 1;
    if (fd_.valid()) {
        [[maybe_unused]] ssize_t n = write(fd_.get(), &one, sizeof one);
    }
}

void WakeEvent::Drain() {
    // A read returns the whole count and zeroes it; the next fails without blocking, ending the
    // loop.
    uint64_t count;
    while (fd_.valid() && read(fd_.get(), &count, sizeof count) == sizeof count) {
    }
}

}  // namespace kelmora::platform
