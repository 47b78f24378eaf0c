/*
 * Groups devices by the address they hold, comparing MACs without regard to letter case.
 * FindDuplicateAddresses gathers the distinct MACs of each address and then keeps the groups of
 * two or more, while OtherHoldersOf makes one pass for a single address. Both skip missing
 * addresses through IsNoAddress and rely on AddOnce for repeats, so a device listed twice counts
 * as one holder.
 */
#include "devlink/duplicate_addresses.h"

#include "platform/ascii_text.h"

#include <algorithm>

namespace kelmora::devlink {

namespace {

bool IsNoAddress(const std::string& ip) {
    return ip.empty() || ip == "0.0.0.0";
}

void AddOnce(std::vector<std::string>* macs, const std::string& mac) {
    if (std::none_of(macs->begin(), macs->end(),
                     [&](const std::string& m) { return SameMac(m, mac); }))
        macs->push_back(mac);
}

}  // namespace

bool SameMac(const std::string& a, const std::string& b) {
    return platform::EqualNoCase(a, b);
}

std::vector<DuplicateAddress> FindDuplicateAddresses(const std::vector<AddressHolder>& holders) {
    std::vector<DuplicateAddress> byAddress;  // every address, in order of first appearance
    for (const AddressHolder& h : holders) {
        if (IsNoAddress(h.ip))
            continue;
        // Addresses are compared as text. The linear search costs time on long lists but keeps the
        // order that a sorted map would lose.
        auto it = std::find_if(byAddress.begin(), byAddress.end(),
                               [&](const DuplicateAddress& d) { return d.ip == h.ip; });
        if (it == byAddress.end())
            byAddress.push_back(DuplicateAddress{h.ip, {h.mac}});
        else
            AddOnce(&it->macs, h.mac);
    }
    std::vector<DuplicateAddress> out;
    // Two rows at one address whose MACs differ only in letter case leave a single MAC, so that
    // group is dropped here.
    for (DuplicateAddress& d : byAddress)
        if (d.macs.size() >= 2)
            out.push_back(std::move(d));
    return out;
}

std::string DuplicateAddressNote(const DuplicateAddress& duplicate) {
    std::string note = "Duplicate IP address " + duplicate.ip + ":";
    for (size_t i = 0; i < duplicate.macs.size(); ++i)
        note += (i == 0 ? " " : ", ") + duplicate.macs[i];
    return note;
}

std::vector<std::string> OtherHoldersOf(const std::vector<AddressHolder>& holders,
                                        const std::string& ip, const std::string& exceptMac) {
    std::vector<std::string> out;
    if (IsNoAddress(ip))
        return out;
    for (const AddressHolder& h : holders)
        if (h.ip == ip && !SameMac(h.mac, exceptMac))
            AddOnce(&out, h.mac);
    return out;
}

}  // namespace kelmora::devlink
