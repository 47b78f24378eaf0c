// The copy-data windows of this process, by title, shared by the receiving
// and the sending half of the bus: a send to an own window calls its handler
// directly, and a waiting sender serves the windows its thread owns.
#pragma once

#include "platform/bus_folder.h"
#include "platform/copydata_bus.h"

#include <chrono>
#include <string_view>
#include <vector>

namespace kelmora::platform::copydata_detail {

using Clock = std::chrono::steady_clock;

// The address of the window `title` in this user's folder of local names;
// false with EACCES or ENAMETOOLONG in *error when the folder is refused.
bool MakeAddress(std::string_view title, BusAddress* out, int* error = nullptr);
int RemainingMs(Clock::time_point deadline);

// How long each end of an exchange keeps looking for the other end's next
// bytes before it goes to sleep. A burst of messages (a refresh reports every
// row) then costs no wake-up per message: waking a sleeping thread through
// poll or epoll is the dearest step of an exchange (on a virtual machine it
// is an interrupt to another CPU), far dearer than the message itself. The
// look is bounded, so an idle bus sleeps.
inline constexpr std::chrono::microseconds kLookBeforeSleep{200};
// The most a window thread spends serving one burst before it returns to its
// event loop, which calls it again at once while requests wait.
inline constexpr std::chrono::milliseconds kServeBurstMax{10};

void Register(const std::string& title, CopyDataServer* server);
void Unregister(const std::string& title, const CopyDataServer* server);
bool IsRegistered(std::string_view title);
// The windows the calling thread owns; *titled is the one of them named
// `title`, or null. One look under the lock for each send.
std::vector<CopyDataServer*> ServersOwnedByThisThread(std::string_view title,
                                                      CopyDataServer** titled);

}  // namespace kelmora::platform::copydata_detail
