// Which interface addresses the server listens on when the settings name none.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ipv4_interfaces.h"

namespace kelmora::tftp {

// Addresses of interfaces that are up and not point-to-point, in list order,
// without 0.0.0.0 or duplicates, at most 8. Loopback counts. Network order.
std::vector<uint32_t> EligibleAddresses(const std::vector<platform::Ipv4InterfaceAddress>& list);

}  // namespace kelmora::tftp
