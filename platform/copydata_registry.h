// The copy-data windows of this process, by title, shared by the receiving
// and the sending half of the bus: a send to an own window calls its handler
// directly, and a waiting sender serves the windows its thread owns.
#pragma once

#include "platform/copydata_bus.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include <sys/un.h>

namespace kelmora::platform::copydata_detail {

using Clock = std::chrono::steady_clock;

std::optional<socklen_t> MakeAddress(std::string_view title, sockaddr_un* addr);
int RemainingMs(Clock::time_point deadline);

void Register(const std::string& title, CopyDataServer* server);
void Unregister(const std::string& title, const CopyDataServer* server);
bool IsRegistered(std::string_view title);
// The windows the calling thread owns; *titled is the one of them named
// `title`, or null. One look under the lock for each send.
std::vector<CopyDataServer*> ServersOwnedByThisThread(std::string_view title,
                                                      CopyDataServer** titled);

}  // namespace kelmora::platform::copydata_detail
