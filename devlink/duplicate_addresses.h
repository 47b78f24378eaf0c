// Devices that hold the same IPv4 address: the list marks them, veyractl
// flags them, and a readdressing asks first when it would make one.
#pragma once

#include <string>
#include <vector>

namespace kelmora::devlink {

// One device and the address it holds, as the list shows them.
struct AddressHolder {
    std::string mac;
    std::string ip;
};

struct DuplicateAddress {
    std::string ip;
    std::vector<std::string> macs;  // in order of appearance, each once
};

// Each address held by two or more devices (MACs compared ignoring letter
// case), in order of first appearance. An empty address and 0.0.0.0 (a
// device without an address) are never duplicates.
std::vector<DuplicateAddress> FindDuplicateAddresses(const std::vector<AddressHolder>& holders);

// Who else already holds ip: the MACs of the holders of ip other than
// exceptMac (ignoring letter case), in order, each once. Empty for an empty
// address and 0.0.0.0.
std::vector<std::string> OtherHoldersOf(const std::vector<AddressHolder>& holders,
                                        const std::string& ip, const std::string& exceptMac);

// "Duplicate IP address 10.0.0.5: 02-4B-4D-00-00-01, 02-4B-4D-00-00-02": the
// note that names one duplicate address and its holders.
std::string DuplicateAddressNote(const DuplicateAddress& duplicate);

// True when two MAC texts name the same device (ASCII case ignored).
bool SameMac(const std::string& a, const std::string& b);

}  // namespace kelmora::devlink
