#include "app/capture_adapters.h"

#include "platform/adapter_table.h"

#include <pcap/pcap.h>

#include <bit>
#include <cstdio>
#include <fstream>

namespace kelmora::app {

std::optional<std::vector<CaptureAdapter>> FindAllCaptureAdapters() {
    char err[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* all = nullptr;
    if (pcap_findalldevs(&all, err) != 0)
        return std::nullopt;
    std::vector<CaptureAdapter> out;
    for (pcap_if_t* d = all; d; d = d->next) {
        CaptureAdapter a;
        a.name = d->name ? d->name : "";
        a.description = d->description && *d->description ? d->description : a.name;
        a.loopback = (d->flags & PCAP_IF_LOOPBACK) != 0;
        a.hasAddress = d->addresses != nullptr;
        out.push_back(std::move(a));
    }
    // The records hold their own copies of the strings, so the library's list can be freed here.
    pcap_freealldevs(all);
    return out;
}

std::string SystemNameOf(const CaptureAdapter& adapter) {
    // A name such as "\Device\NPF_{12AB}" gives "{12AB}".
    auto brace = adapter.name.find('{');
    if (brace != std::string::npos)
        return adapter.name.substr(brace);
    return platform::BracedAdapterName(adapter.name);
}

std::vector<std::string> ComboEntries(const std::vector<CaptureAdapter>& adapters) {
    std::vector<std::string> out;
    for (const auto& a : adapters)
        if (!a.loopback && a.hasAddress)
            out.push_back(a.description);
    return out;
}

namespace {

// "/24" for a contiguous mask, else "/255.0.255.0".
std::string PrefixText(const std::string& mask) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    if (std::sscanf(mask.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 ||
        b > 255 || c > 255 || d > 255)
        return "/" + mask;
    const uint32_t value = a << 24 | b << 16 | c << 8 | d;
    const uint32_t inverted = ~value;
    if ((inverted & (inverted + 1)) != 0)
        return "/" + mask;
    return "/" + std::to_string(32 - std::popcount(inverted));
}

}  // namespace

std::string AdapterSummary(const platform::AdapterEntry* entry, const std::string& linkState) {
    std::string address;
    if (entry != nullptr)
        for (const platform::AdapterIpv4& a : entry->addresses)
            if (!a.ip.empty() && a.ip != "0.0.0.0") {
                address = a.ip + PrefixText(a.mask);
                break;
            }
    return (address.empty() ? std::string("no IPv4 address") : address) + ", link " +
           (linkState.empty() ? std::string("unknown") : linkState);
}

std::string ReadLinkState(const std::string& interfaceName) {
    if (interfaceName.empty() || interfaceName.find('/') != std::string::npos)
        return "unknown";
    std::ifstream in("/sys/class/net/" + interfaceName + "/operstate");
    std::string state;
    if (!(in >> state))
        return "unknown";
    return state;
}

}  // namespace kelmora::app
