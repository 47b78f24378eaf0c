/*
 * Filters the interface list in one pass, keeping the first occurrence of each address; searching
 * the results linearly stays cheap because kMaxListen bounds them.
 */
#include "interface_detection.h"

#include <algorithm>

#include "tftp/tftp_config.h"

namespace kelmora::tftp {

std::vector<uint32_t> EligibleAddresses(const std::vector<platform::Ipv4InterfaceAddress>& list) {
    std::vector<uint32_t> out;
    for (const auto& a : list) {
        if (a.address == 0 || !a.up || a.pointToPoint)
            continue;
        if (std::find(out.begin(), out.end(), a.address) != out.end())
            continue;
        if (out.size() >= kMaxListen)
            break;
        out.push_back(a.address);
    }
    return out;
}

}  // namespace kelmora::tftp
